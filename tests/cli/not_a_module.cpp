// SPDX-License-Identifier: MIT
// A loadable library that is not a Tolvane module: it exports no CreateFileParser.
extern "C" __attribute__((visibility("default"))) int NotTolvane() { return 0; }
