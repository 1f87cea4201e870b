#!/usr/bin/env python3
"""tools/apt_sources.py [--etc DIR] [--lists DIR] [--own NAME]: prints, as one deb822 file, the
source entries (deb-src) that apt lacks for the binary entries of the Debian archive already
configured: the same URIs, suites, components and keys. Prints nothing when none is missing.

The entries are read from sources.list and sources.list.d (one-line ".list" files and deb822
".sources" files). An entry belongs to the Debian archive when the Release file apt fetched for it
says "Origin: Debian"; others (third-party repositories) often publish no sources and are left
alone. Our own file (--own) is not counted as configured, so that it can be made again from what
the machine has and removed when the machine gets its own source entries."""

import argparse
import glob
import os
import sys

QUOTED = '\\|{}[]<>"^~_=!@#$%&*'


def lists_name(uri, suite, leaf):
    """The file name under /var/lib/apt/lists of a suite's Release file, as apt names it."""
    rest = uri.split('://', 1)[-1].rstrip('/') + '/dists/' + suite + '/' + leaf
    if '@' in rest.split('/', 1)[0]:
        rest = rest.split('@', 1)[1]
    quoted = ''.join('%%%02x' % ord(c) if c in QUOTED or ord(c) <= 0x20 or ord(c) >= 0x7f else c
                     for c in rest)
    return quoted.replace('/', '_')


def origin(lists, uri, suite):
    for leaf in ('InRelease', 'Release'):
        path = os.path.join(lists, lists_name(uri, suite, leaf))
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                for line in f:
                    if line.startswith('Origin:'):
                        return line.split(':', 1)[1].strip()
        except OSError:
            continue
    return None


def one_line_entries(text):
    """Entries of a one-line style file: "deb [options] uri suite [component...]"."""
    for raw in text.splitlines():
        line = raw.split('#', 1)[0].strip()
        if not line:
            continue
        kind, _, rest = line.partition(' ')
        if kind not in ('deb', 'deb-src'):
            continue
        rest = rest.strip()
        options = {}
        if rest.startswith('['):
            inner, _, rest = rest[1:].partition(']')
            for word in inner.split():
                key, _, value = word.partition('=')
                options[key.lower()] = value
        words = rest.split()
        if len(words) < 2:
            continue
        fields = {}
        if 'signed-by' in options:
            fields['Signed-By'] = ' ' + options['signed-by']
        if 'trusted' in options:
            fields['Trusted'] = ' ' + options['trusted']
        yield {'types': {kind}, 'uris': [words[0]], 'suites': [words[1]], 'components': words[2:],
               'fields': fields, 'enabled': True}


def deb822_entries(text):
    """Entries of a deb822 ".sources" file. Field values keep their lines as written, so that a
    key given inline in Signed-By is carried over whole."""
    stanza = {}
    last = None

    def entry(stanza):
        value = lambda name: stanza.get(name.lower(), ('', ''))[1]
        return {'types': set(value('Types').split()), 'uris': value('URIs').split(),
                'suites': value('Suites').split(), 'components': value('Components').split(),
                'fields': {stanza[k][0]: stanza[k][1] for k in ('signed-by', 'trusted') if k in stanza},
                'enabled': value('Enabled').strip().lower() not in ('no', 'false', '0')}

    for raw in text.splitlines() + ['']:
        if raw.startswith('#'):
            continue
        if not raw.strip():
            if stanza:
                yield entry(stanza)
            stanza, last = {}, None
        elif raw[0] in ' \t' and last:
            name, value = stanza[last]
            stanza[last] = (name, value + '\n' + raw)
        elif ':' in raw:
            name, _, value = raw.partition(':')
            last = name.strip().lower()
            stanza[last] = (name.strip(), value.rstrip() if value.strip() else '')
            if stanza[last][1] and not stanza[last][1].startswith(' '):
                stanza[last] = (name.strip(), ' ' + stanza[last][1])


def configured(etc, own):
    files = [os.path.join(etc, 'sources.list')] + sorted(glob.glob(os.path.join(etc, 'sources.list.d', '*')))
    for path in files:
        if os.path.basename(path) == own or not os.path.isfile(path):
            continue
        try:
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
        except OSError:
            continue
        if path.endswith('.sources'):
            yield from deb822_entries(text)
        elif path.endswith('.list'):
            yield from one_line_entries(text)


def missing_sources(etc, lists, own):
    entries = [e for e in configured(etc, own) if e['enabled']]
    have = {(u.rstrip('/'), s, c) for e in entries if 'deb-src' in e['types']
            for u in e['uris'] for s in e['suites'] for c in e['components'] or ['']}
    stanzas, seen = [], set()
    for e in entries:
        if 'deb' not in e['types']:
            continue
        for uri in e['uris']:
            suites = [s for s in e['suites'] if origin(lists, uri, s) == 'Debian']
            # A suite is wanted when any of its components has no source entry yet.
            suites = [s for s in suites
                      if any((uri.rstrip('/'), s, c) not in have | seen for c in e['components'] or [''])]
            if not suites:
                continue
            seen.update((uri.rstrip('/'), s, c) for s in suites for c in e['components'] or [''])
            stanza = ['Types: deb-src', 'URIs: ' + uri, 'Suites: ' + ' '.join(suites)]
            if e['components']:
                stanza.append('Components: ' + ' '.join(e['components']))
            stanza += [name + ':' + value for name, value in e['fields'].items()]
            stanzas.append('\n'.join(stanza))
    return stanzas


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--etc', default='/etc/apt')
    parser.add_argument('--lists', default='/var/lib/apt/lists')
    parser.add_argument('--own', default='korvane-sources.sources')
    args = parser.parse_args()
    stanzas = missing_sources(args.etc, args.lists, args.own)
    if stanzas:
        sys.stdout.write('# Made by tools/setup windows: source entries for the Debian archive entries configured here.\n')
        sys.stdout.write('\n\n'.join(stanzas) + '\n')


if __name__ == '__main__':
    main()
