#pragma once
/* The FFmpeg functions the decoder calls, by the library that defines them: X(name) for each.
   Plain C macros, for the table of libav.h and for the tests' stand-in libraries. */

/* clang-format off */
#define KORVANE_LIBAVUTIL_FUNCTIONS(X) \
    X(av_log_set_level) X(av_strerror) X(av_malloc) X(av_free) X(av_freep) \
    X(av_sample_fmt_is_planar) X(av_get_packed_sample_fmt) X(av_rescale_q) \
    X(av_frame_alloc) X(av_frame_free) X(av_frame_unref)
#define KORVANE_LIBAVCODEC_FUNCTIONS(X) \
    X(av_get_bits_per_sample) X(avcodec_find_decoder) X(avcodec_alloc_context3) X(avcodec_free_context) \
    X(avcodec_parameters_to_context) X(avcodec_open2) X(av_packet_alloc) X(av_packet_free) \
    X(av_packet_unref) X(avcodec_send_packet) X(avcodec_receive_frame)
#define KORVANE_LIBAVFORMAT_FUNCTIONS(X) \
    X(avio_alloc_context) X(avio_context_free) X(avio_size) X(av_probe_input_buffer2) \
    X(avformat_alloc_context) X(avformat_open_input) X(avformat_close_input) X(av_read_frame)
/* clang-format on */
