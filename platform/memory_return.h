#pragma once

// The C library keeps what the program frees for its next allocations: pages in the heap of each
// thread that allocated, which a block below its mapping threshold (up to 32 MiB once a block
// that large was freed) never leaves. After a big window closes that is tens to hundreds of
// megabytes that nothing will use soon.

// Gives the free pages of every thread's heap back to the system now; a few milliseconds.
void returnFreedMemory();

// The same on the next turn of the event loop, once for any number of calls before it: by then a
// closing window's children and its backing store are gone too.
void returnFreedMemorySoon();
