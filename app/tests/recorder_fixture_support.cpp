// The recorder's test helpers (scripted capture backend, real segment
// fixtures, hand-driven clock), shared with the tests of this folder.
#include "libs/capture/tests/recorder_support.cpp"
