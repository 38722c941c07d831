/*
 * Supplies the common ground that concrete outputs derive from: a table of three abstract classes
 * and a lookup that pairs a video output with its IDCT class. The table gives parameters their
 * names, types and ranges, and many of them a stored value or an event handler that does nothing.
 * A subclass such as the wave or null output then puts its own entries under the same ids, for
 * instance to keep Total in its own struct or to act on a flush. The lookup works from class codes
 * and the registered classes, and creates no node.
 */
#include "engine/output/output.h"

#include "framework/object/class.h"
#include "framework/object/context.h"

namespace {

// Events the base takes and does nothing with; an output that acts on one
// adds its own handler.
ErrorCode IgnoreEvent(Node*) { return ERR_NONE; }

}  // namespace

// The node serves to reach the context whose classes are searched. The result is a class code, not
// a node, and 0 also covers a null node or a zero class.
FourCC VOut_IdctClassFor(const void* anyNode, FourCC outputClass) {
  if (!anyNode || !outputClass) return 0;
  // The fourth character sits in the top byte, so the mask keeps the first three and 'I' (0x49)
  // replaces the last. "VOUT" is 0x54554F56; masked it is 0x00554F56, and the result 0x49554F56
  // reads "VOUI".
  const FourCC companion = (outputClass & 0x00FFFFFFu) | (static_cast<FourCC>('I') << 24);
  const NodeClass* record = Class_Find(Context_Of(anyNode), companion);
  // Matching letters prove nothing about what a class is, so it must also be ready and derive from
  // IDCT. This matters when the output's code already ends in 'I': the companion is then the
  // output class itself, and the ancestry test decides.
  return record && record->State == CLASS_READY && Class_DerivesFrom(record, IDCT_CLASS) ? companion : 0;
}

// Each block runs from MetaClass to MetaEnd, which names the parent: OUTP sits on FLOW, and AOUT
// and VOUT both sit on OUTP, whose block comes first. MetaEnd takes true in every block but the
// last, so a block added at the end must move that mark. A MetaType without a MetaStoreValue, as
// for Timer or OutRect, declares the parameter but keeps no value here.
const MetaEntry g_OutputClasses[] = {
    MetaClass(OUTPUT_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaName(OUTPUT_IN, u"In"),
    MetaType(OUTPUT_IN, TYPE_PIN | TFLAG_INPUT),
    MetaStoreValue(OUTPUT_IN, TYPE_PIN),
    MetaName(OUTPUT_TOTAL, u"Total"),
    MetaType(OUTPUT_TOTAL, TYPE_INT | TFLAG_READONLY),
    MetaStoreValue(OUTPUT_TOTAL, TYPE_INT),
    MetaName(OUTPUT_DROPPED, u"Dropped"),
    MetaType(OUTPUT_DROPPED, TYPE_INT | TFLAG_READONLY),
    MetaStoreValue(OUTPUT_DROPPED, TYPE_INT),
    MetaName(OUTPUT_KEEP_ALIVE, u"KeepAlive"),
    MetaType(OUTPUT_KEEP_ALIVE, TYPE_BOOL),
    MetaStoreValue(OUTPUT_KEEP_ALIVE, TYPE_BOOL),
    // The player gives every graph node these.
    MetaStoreValue(FLOW_OWNER, TYPE_PIN),
    MetaStoreValue(FLOW_LOW_DELAY, TYPE_BOOL),
    MetaEvent<IgnoreEvent>(FLOW_FLUSH),
    MetaEnd(FLOW_CLASS, true),

    MetaClass(AOUT_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaName(AOUT_VOLUME, u"Vol"),
    MetaType(AOUT_VOLUME, TYPE_INT),
    MetaMin(AOUT_VOLUME, 0),
    MetaMax(AOUT_VOLUME, 100),
    MetaStoreValue(AOUT_VOLUME, TYPE_INT),
    MetaName(AOUT_MUTE, u"Mute"),
    MetaType(AOUT_MUTE, TYPE_BOOL),
    MetaStoreValue(AOUT_MUTE, TYPE_BOOL),
    MetaName(AOUT_QUALITY, u"Quality"),
    MetaType(AOUT_QUALITY, TYPE_INT),
    MetaMin(AOUT_QUALITY, 0),
    MetaMax(AOUT_QUALITY, 2),
    MetaStoreValue(AOUT_QUALITY, TYPE_INT),
    MetaName(AOUT_STEREO, u"Stereo"),
    MetaType(AOUT_STEREO, TYPE_INT),
    MetaMin(AOUT_STEREO, 0),
    MetaMax(AOUT_STEREO, 4),
    MetaStoreValue(AOUT_STEREO, TYPE_INT),
    MetaName(AOUT_MODE, u"Mode"),
    MetaType(AOUT_MODE, TYPE_BOOL),
    MetaStoreValue(AOUT_MODE, TYPE_BOOL),
    MetaName(AOUT_TIMER, u"Timer"),
    MetaType(AOUT_TIMER, TYPE_NODE | TFLAG_READONLY),
    MetaClassFilter(AOUT_TIMER, FOURCC("TIMR")),
    MetaType(AOUT_BALANCE, TYPE_INT),
    MetaStoreValue(AOUT_BALANCE, TYPE_INT),
    MetaType(AOUT_PREAMP, TYPE_INT),
    MetaStoreValue(AOUT_PREAMP, TYPE_INT),
    MetaName(AOUT_PRELOAD, u"Preload"),
    MetaType(AOUT_PRELOAD, TYPE_TICK),
    MetaStoreValue(AOUT_PRELOAD, TYPE_TICK),
    MetaType(AOUT_ROOM_HOOK, TYPE_BINARY | TFLAG_VOLATILE | TFLAG_NODUMP),
    MetaStringSize(AOUT_ROOM_HOOK, sizeof(OutputRoomHook)),
    MetaEnd(OUTPUT_CLASS, true),

    MetaClass(VOUT_CLASS),
    MetaFlags(CFLAG_ABSTRACT),
    MetaType(VOUT_SUSPEND, TYPE_INT),
    MetaName(VOUT_PRIMARY, u"Primary"),
    MetaType(VOUT_PRIMARY, TYPE_BOOL | TFLAG_READONLY),
    MetaName(VOUT_IDCT, u"IDCT"),
    MetaType(VOUT_IDCT, TYPE_NODE | TFLAG_READONLY),
    MetaClassFilter(VOUT_IDCT, IDCT_CLASS),
    MetaName(VOUT_FX, u"FX"),
    MetaType(VOUT_FX, TYPE_BINARY),
    MetaStringSize(VOUT_FX, sizeof(BlitFx)),
    MetaStoreValue(VOUT_FX, TYPE_BINARY),
    MetaName(VOUT_VISIBLE, u"Visible"),
    MetaType(VOUT_VISIBLE, TYPE_BOOL),
    MetaStoreValue(VOUT_VISIBLE, TYPE_BOOL),
    MetaName(VOUT_VIEWPORT, u"Viewport"),
    MetaType(VOUT_VIEWPORT, TYPE_RECT),
    MetaStoreValue(VOUT_VIEWPORT, TYPE_RECT),
    MetaName(VOUT_OUT_RECT, u"OutRect"),
    MetaType(VOUT_OUT_RECT, TYPE_RECT | TFLAG_READONLY),
    MetaName(VOUT_COLOR_KEY, u"ColKey"),
    MetaType(VOUT_COLOR_KEY, TYPE_RGB | TFLAG_READONLY),
    MetaName(VOUT_AUTO_PREROTATE, u"AutoPreRotate"),
    MetaType(VOUT_AUTO_PREROTATE, TYPE_BOOL),
    MetaStoreValue(VOUT_AUTO_PREROTATE, TYPE_BOOL),
    MetaName(VOUT_PLAY, u"Play"),
    MetaType(VOUT_PLAY, TYPE_BOOL),
    MetaStoreValue(VOUT_PLAY, TYPE_BOOL),
    MetaName(VOUT_CLIP, u"Clip"),
    MetaType(VOUT_CLIP, TYPE_BOOL),
    MetaStoreValue(VOUT_CLIP, TYPE_BOOL),
    MetaType(VOUT_RESET, TYPE_EVENT),
    MetaEvent<IgnoreEvent>(VOUT_RESET),
    MetaName(VOUT_ASPECT, u"Aspect"),
    MetaType(VOUT_ASPECT, TYPE_FRACTION),
    MetaStoreValue(VOUT_ASPECT, TYPE_FRACTION),
    MetaName(VOUT_CAPS, u"Caps"),
    MetaType(VOUT_CAPS, TYPE_INT | TFLAG_READONLY),
    MetaName(VOUT_UPDATE, u"Update"),
    MetaType(VOUT_UPDATE, TYPE_EVENT),
    MetaEvent<IgnoreEvent>(VOUT_UPDATE),
    MetaName(VOUT_OVERLAY, u"Overlay"),
    MetaType(VOUT_OVERLAY, TYPE_BOOL | TFLAG_READONLY),
    MetaName(VOUT_FULLSCREEN, u"FullScr"),
    MetaType(VOUT_FULLSCREEN, TYPE_BOOL),
    MetaStoreValue(VOUT_FULLSCREEN, TYPE_BOOL),
    MetaType(VOUT_CLEAR, TYPE_EVENT),
    MetaEvent<IgnoreEvent>(VOUT_CLEAR),
    MetaType(VOUT_WINDOW_CLIPPED, TYPE_BOOL | TFLAG_READONLY),
    MetaEnd(OUTPUT_CLASS),
};
