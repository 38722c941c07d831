// Start and stop of the run-time code generator, process-wide. Code
// generation is serialised by one lock of the generator's; the first user
// makes it and the last one deletes it. Each Context is one user: it starts
// the generator when it is created and stops it when it is destroyed. The
// generator itself (codegen/) takes the lock from here, so the
// framework does not depend on it.
#pragma once

struct CritSection;

// Counts one more user (the count starts at -1); the first one creates the
// generator's lock.
void CodeGen_Startup();
// Counts one user less; when none is left the lock is deleted.
void CodeGen_Shutdown();
// The generator's lock; NULL while no user is started.
CritSection* CodeGen_Lock();
