// SPDX-License-Identifier: Apache-2.0
#include "name_dialog.h"

#include "board_name.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// Builds a modal dialog whose judge lambda checks the trimmed text again on each edit. It writes
// TestNameRefusal's words under the field and into its accessible description, and enables OK only
// while those words are empty.
std::optional<QString> AskTestName(QWidget *parent, const QString &name) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Name this test"));
    auto *caption = new QLabel(QStringLiteral("Board:"), &dialog);
    auto *field = new QLineEdit(name, &dialog);
    field->setObjectName(QStringLiteral("TbxTestName"));
    // Room for a serial as scanners print them, and more.
    field->setMinimumWidth(field->fontMetrics().averageCharWidth() * 32);
    caption->setBuddy(field);
    auto *refusal = new QLabel(&dialog);
    refusal->setObjectName(QStringLiteral("LblTestNameRefusal"));
    refusal->setTextFormat(Qt::PlainText);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    auto *grid = new QGridLayout(&dialog);
    grid->addWidget(caption, 0, 0);
    grid->addWidget(field, 0, 1);
    grid->addWidget(refusal, 1, 1);
    grid->addWidget(buttons, 2, 0, 1, 2);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    const auto judge = [field, refusal, ok] {
        const QString why =
            QString::fromStdString(TestNameRefusal(field->text().trimmed().toStdString()));
        refusal->setText(why);
        field->setAccessibleDescription(why); // told to a screen reader too
        // Enter presses the default button only while it is enabled.
        ok->setEnabled(why.isEmpty());
    };
    QObject::connect(field, &QLineEdit::textChanged, &dialog, judge);
    // Run once before any edit, so a starting name the rule refuses opens with OK disabled and its
    // reason shown.
    judge();
    field->selectAll();
    field->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Trimmed again here, because the judge trimmed only a copy and the field's own text keeps its
    // spaces.
    return field->text().trimmed();
}
