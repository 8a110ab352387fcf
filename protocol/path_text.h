// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

// A path as the file system holds it, for reading: UTF-8 as it stands, and each byte that is
// not part of a UTF-8 character (a name in Latin-1, a stray byte), or is a control character
// (C1 and the marks that turn the text's direction included), as \xNN, the way the shell's
// $'...' takes it back.
std::string PathText(std::string_view bytes);
