// SPDX-License-Identifier: Apache-2.0
#include "program_version.h"

#include "program_commit.h"

// Adds the commit in parentheses only when QUORVEL_COMMIT holds at least one character.
const char *ProgramVersion() {
    return sizeof(QUORVEL_COMMIT) > 1 ? QUORVEL_VERSION " (" QUORVEL_COMMIT ")" : QUORVEL_VERSION;
}
