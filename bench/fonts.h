// SPDX-License-Identifier: Apache-2.0
#pragma once

// The fonts every window under the bench sees. Qt takes in every font the configuration offers
// at start-up, some 130 000 instructions a font, so with the machine's own configuration a
// machine with more fonts installed counts more for the same code (120 fonts more cost 22 % of
// start-up): the count would be the machine's, not the code's. The bench's configuration offers
// only the faces the tool depends on: Liberation (its Sans gives the form's Arial the metrics
// it was drawn with) and DejaVu's core faces (the default font). The rules are those Debian
// enables, from fontconfig's and DejaVu's own packages, in their order, and none of a user's or
// the machine's own, which may add folders or change a match. Its cache is the bench's too,
// filled by one launch before anything counts.

#include <string>

namespace bench {

// Writes the bench's font configuration into `dir` and returns its path; its cache folder is
// `dir`/fontconfig-cache, empty until a window has started under it.
std::string WriteFontConfig(const std::string &dir);

// Whether a folder holds anything.
bool HoldsFiles(const std::string &path);

} // namespace bench
