// SPDX-License-Identifier: Apache-2.0
#pragma once

// The program's version as a record tells it: the project's version and, where the build knew
// it, the commit it was built from: "0.1 (d0408ed)", or "0.1".
const char *ProgramVersion();
