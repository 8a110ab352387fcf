// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

#include <optional>

class QWidget;

// Asks for a test's name in a one-line field that holds `name`, has the focus and is selected,
// so that a barcode scanner's serial and its Enter replace it and accept. A name the rule
// refuses (too long, a control character) is told under the field and cannot be accepted;
// spaces at either end are dropped. Empty when the operator cancels.
std::optional<QString> AskTestName(QWidget *parent, const QString &name);
