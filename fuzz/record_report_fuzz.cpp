// SPDX-License-Identifier: Apache-2.0
// A saved record's top, as any bytes a file can hold, and the path it was found under: read
// back or refused with a reason, and a row read back is seven cells on one line, none of which
// a spreadsheet takes for a formula or a quoted field.

#include "cell_text.h"
#include "check.h"
#include "record_report.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    // The first byte says how many of the next bytes are the path; the rest is the file.
    const std::size_t pathLength = std::min<std::size_t>(data[0] % 64, size - 1);
    const std::string_view path = input.substr(1, pathLength);
    const std::string_view top = input.substr(1 + pathLength);
    const std::string detail = Escaped(path) + " " + Escaped(top.substr(0, 256));

    const HeadReading reading = ReadRecordHead(top);
    if (!reading.head) {
        Check(!reading.why.empty(), "a refusal says why", detail);
        return 0;
    }
    const RecordHead &head = *reading.head;
    Check(head.result == "pass" || head.result == "fail", "the result is pass or fail", detail);
    Check(head.started.empty() != head.startedMs.has_value(), "a start that is there is a moment",
          detail);
    Check(head.length.empty() || PlainNumber(head.length), "the length is a number", detail);

    const std::string row = ReportRow(head, path);
    Check(!row.empty() && row.back() == '\n', "a row ends its line", detail);
    std::size_t cells = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
        const auto b = static_cast<unsigned char>(row[i]);
        Check(b >= 0x20 || b == '\t', "no control byte but the tabs between cells", detail);
        if (b == '\t' || i + 2 == row.size()) {
            const std::size_t end = b == '\t' ? i : i + 1;
            Check(!ReadAsOther(std::string_view(row).substr(start, end - start)),
                  "no cell is read as something else", detail + " row " + Escaped(row));
            start = i + 1;
            cells += b == '\t';
        }
    }
    Check(cells == 7, "seven cells", detail + " row " + Escaped(row));
    return 0;
}
