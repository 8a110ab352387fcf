// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// The name the operator gives a test: the board's serial, typed or scanned. It is shown as a
// path is (PathText, PathCell) in the summary and the menu, and turned into a file name for the
// record's default name.

inline constexpr std::size_t kTestNameLength = 60; // characters

// Why `name` (UTF-8) cannot name a test, in a few words for under the field, or empty when it
// can: longer than kTestNameLength characters, or holding a character PathText would show
// escaped (a tab, a line feed, a C1 control, a mark that turns the text's direction).
std::string TestNameRefusal(std::string_view name);

// The name offered for the record of a test named `name` that started at `startedAt`, in local
// time: "vrk-test-NAME-2026-12-17-071503.tsv", or "vrk-test-2026-12-17-071503.tsv" unnamed. In
// NAME every character outside A-Z a-z 0-9 . _ + - is a '_', and so is a leading '.' or '-', so
// that the name is one plain file name on every file system a stick may hold and no shell or
// tool takes it for an option.
std::string RecordFileName(std::string_view name, std::chrono::system_clock::time_point startedAt);
