// Builds the precompiled headers that the targets of its kind reuse.
