// Class blocks of the raw-audio and single-picture demuxer bases.
#include "engine/readers/raw_format.h"

// Two class blocks share this array, each with its own MetaEnd. The raw-audio defaults matter to
// Format_RawAudioReadFrame: with UseSeekTime 1 it does not work out times from the byte position,
// so past the data start a packet gets SeekTime up to SeekPos and no time after it. A subclass
// that wants computed times has to set it to 0.
const MetaEntry g_RawFormatClasses[] = {
    MetaClass(RAW_AUDIO_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<RawAudioFormat>(),
    META_FORMAT_MEMBER(Init, Format_RawAudioInit),
    META_FORMAT_MEMBER(ReadFrame, Format_RawAudioReadFrame),
    META_FORMAT_MEMBER(Seek, Format_RawAudioSeek),
    META_FORMAT_MEMBER(PacketSent, Format_RawAudioSent),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    META_DEFAULT(TYPE_TICK, RawAudioFormat, SeekTime, 1),
    META_DEFAULT(TYPE_INT, RawAudioFormat, UseSeekTime, 1),
    MetaEnd(FORMAT_CLASS, true),

    MetaClass(RAW_IMAGE_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaSize<RawImageFormat>(),
    META_FORMAT_MEMBER(Init, Format_RawImageInit),
    META_FORMAT_MEMBER(Seek, Format_RawImageSeek),
    META_FORMAT_MEMBER(ReadPacket, Format_RawImageReadPacket),
    META_FORMAT_MEMBER(ReadFrame, Format_RawImageReadFrame),
    META_FORMAT_MEMBER(SendStream, Format_RawImageSend),
    META_FORMAT_MEMBER(PacketSent, Format_RawImageSent),
    META_DEFAULT(TYPE_INT, Demuxer, NoThresholdWait, 1),
    META_DEFAULT(TYPE_INT, Demuxer, EndAtOnce, 0),
    MetaEnd(FORMAT_CLASS),
};
