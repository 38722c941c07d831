// The cover picture of an audio file: a picture the demuxer sends to its
// own video pin (the cover stream, after the streams) once the media is
// open, and again whenever it resynchronises, so that audio plays with a
// picture on screen.
//
// The picture comes from the tag the media reported ('APIC', asked of the
// player), else from a file beside it with one of the usual names. Tags are
// outside data: the search opens only
//   - an urlpart:// window whose inner URL is the media's own URL (the form
//     in which readers report pictures embedded in the file), or
//   - a regular local file in the media's own folder;
// never a remote URL, another folder, a device or a pipe. A tag naming
// anything else stays a tag.
#pragma once

#include "engine/demux/demux.h"

// Looks for the cover picture and, when one is found, adds the cover stream
// (committed, so the player connects it) with the whole picture as its one
// packet (time 0, Key PACKET_COVER), for the best picture class (RAWI) of
// its bytes. Runs once, at the first synchronisation; nothing when a cover
// stream exists. Pictures that cannot be opened, are larger than
// RAW_IMAGE_LIMIT or have no picture class are passed over.
void Format_FindCover(Demuxer* demuxer);

// Shows the cover picture (Format_SendCover, for a connected cover stream):
// a node after the cover pin that keeps its last picture and repeats it on
// FLOW_RESEND is asked to; otherwise the cover packet goes to the consumer
// at drop level 0 while synchronising. Errors reported meanwhile (a picture
// that does not decode) are not shown.
ErrorCode Cover_Send(Demuxer* demuxer, DemuxStream* cover);
