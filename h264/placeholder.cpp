// H.264 video decoder.
