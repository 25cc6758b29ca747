/*
 * Draws a label's text shortened to the room it has and keeps the tooltip in step. Painting and
 * Shown both take their room from TextArea, so the tooltip is decided on the same width as is
 * painted. Text should come in through SetText, as QLabel's setText by itself does not refresh the
 * tooltip.
 */
#include "ElidingLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace {

// Enough of a description to tell what it is about ("PNG · RGB…").
constexpr int MinimumChars = 10;

} // namespace

TElidingLabel::TElidingLabel(QWidget* parent) : QLabel(parent) {
    // The text is measured and drawn as raw characters, so markup in it must not be interpreted.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void TElidingLabel::SetText(const QString& text) {
    setText(text);
    UpdateToolTip();
}

void TElidingLabel::SetNote(const QString& note) {
    FNote = note;
    UpdateToolTip();
}

QString TElidingLabel::Shown() const {
    // A label narrower than its margins and indent would give a negative width, hence the floor of
    // 0.
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(TextArea().width(), 0));
}

QSize TElidingLabel::sizeHint() const {
    // What the elision measures, which may be a pixel wider than QLabel's own measure.
    const QMargins margins = contentsMargins();
    // indent() is negative while none is set, and must not shorten the sum.
    const int width = fontMetrics().horizontalAdvance(text()) + std::max(indent(), 0) +
                      2 * margin() + margins.left() + margins.right();
    const QSize hint = QLabel::sizeHint();
    return {std::max(hint.width(), width), hint.height()};
}

QSize TElidingLabel::minimumSizeHint() const {
    const QSize hint = sizeHint();
    const QMargins margins = contentsMargins();
    const int least = MinimumChars * fontMetrics().averageCharWidth() + std::max(indent(), 0) +
                      2 * margin() + margins.left() + margins.right();
    // A short text asks for no more than it needs: a hint of 40 against a least of 80 gives 40.
    return {std::min(hint.width(), least), QLabel::minimumSizeHint().height()};
}

void TElidingLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    drawFrame(&painter);
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, TextArea(), static_cast<int>(align) | Qt::TextSingleLine,
                          palette(), isEnabled(), Shown(), foregroundRole());
}

void TElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    UpdateToolTip();
}

QRect TElidingLabel::TextArea() const {
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // The indent keeps the text off the side it is aligned to, as in QLabel.
    const int indentBy = std::max(indent(), 0);
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    if (align & Qt::AlignLeft) {
        area.setLeft(area.left() + indentBy);
    } else if (align & Qt::AlignRight) {
        area.setRight(area.right() - indentBy);
    }
    return area;
}

void TElidingLabel::UpdateToolTip() {
    QString tip = FNote;
    if (Shown() != text()) {
        tip = FNote.isEmpty() ? text() : text() + QLatin1Char('\n') + FNote;
    }
    // setToolTip sends a change event even for the same text, and resizing comes through here
    // often.
    if (tip != toolTip()) {
        setToolTip(tip);
    }
}
