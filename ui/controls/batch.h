// Batches ('BATC', element "Batch"): a named, invisible list of buttons
// pushed one after the other. The command line and the launcher drive the
// user interface of whatever skin is loaded through batch names; the skin
// decides what each name does.
//
// UI thread only.
#pragma once

#include "ui/gadget/gadget.h"

inline constexpr FourCC CLASS_BATCH = FOURCC("BATC");
inline constexpr uint32_t BATCH_PARAM_DO = 0x100;  // event: runs the batch

// Pushes every child that is a button and not skipped, in child-list order
// (the skin loader puts the element written last first). Always 0.
ErrorCode Batch_Run(Gadget* batch);
// Runs the batch of that name (case-insensitive) among the desktop's direct
// children; 0 also when there is none.
ErrorCode Desk_RunBatch(const void* anyNode, const char16_t* name);

// The constructor the invisible gadgets share (Batch, Notify): clears
// Visible.
ErrorCode Invisible_Create(Gadget* gadget);

extern const MetaEntry g_BatchClass[];
