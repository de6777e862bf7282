#pragma once
// How the process asks the C library for memory, set once at start.

namespace vantrel::app {

/// Makes every block of 128 KiB or more (a footage segment, sealed or plain,
/// a save's decrypted footage, a clip being put together) come from the
/// system on its own and go back to it when freed. False when the C library
/// refused.
bool keep_large_blocks_mapped();

} // namespace vantrel::app
