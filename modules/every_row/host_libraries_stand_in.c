/* A host's own FFmpeg and libcurl, as far as the module's decoder and HTTP client call them by
   name: each function counts its call and does nothing else. Loaded for all to see before the
   module, it would take every call of the module's that reached the host's libraries. */
#define STAND_IN(name) \
    __attribute__((visibility("default"))) void name(void); \
    __attribute__((visibility("default"))) void name(void) { ++calls; }

static long calls;

__attribute__((visibility("default"))) long stand_in_calls(void);
long stand_in_calls(void) { return calls; }

/* libavutil */
STAND_IN(av_log_set_level)
STAND_IN(av_strerror)
STAND_IN(av_malloc)
STAND_IN(av_free)
STAND_IN(av_freep)
STAND_IN(av_sample_fmt_is_planar)
STAND_IN(av_get_packed_sample_fmt)
STAND_IN(av_rescale_q)
STAND_IN(av_frame_alloc)
STAND_IN(av_frame_free)
STAND_IN(av_frame_unref)
/* libavcodec */
STAND_IN(av_get_bits_per_sample)
STAND_IN(avcodec_find_decoder)
STAND_IN(avcodec_alloc_context3)
STAND_IN(avcodec_free_context)
STAND_IN(avcodec_parameters_to_context)
STAND_IN(avcodec_open2)
STAND_IN(av_packet_alloc)
STAND_IN(av_packet_free)
STAND_IN(av_packet_unref)
STAND_IN(avcodec_send_packet)
STAND_IN(avcodec_receive_frame)
/* libavformat */
STAND_IN(avio_alloc_context)
STAND_IN(avio_context_free)
STAND_IN(avio_size)
STAND_IN(av_probe_input_buffer2)
STAND_IN(avformat_alloc_context)
STAND_IN(avformat_open_input)
STAND_IN(avformat_close_input)
STAND_IN(av_read_frame)
/* libcurl */
STAND_IN(curl_global_init)
STAND_IN(curl_easy_init)
STAND_IN(curl_easy_cleanup)
STAND_IN(curl_easy_setopt)
STAND_IN(curl_easy_perform)
STAND_IN(curl_easy_strerror)
