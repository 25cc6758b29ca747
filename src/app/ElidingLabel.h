#pragma once

#include <QLabel>
#include <QString>

// A one-line label that gives way when its field is short: the text ends in an ellipsis, and
// its tooltip then holds the whole text above the label's own note. text() stays whole.
class TElidingLabel : public QLabel {
    Q_OBJECT

public:
    explicit TElidingLabel(QWidget* parent = nullptr);

    void SetText(const QString& text);
    // What the tooltip tells besides the text.
    void SetNote(const QString& note);
    // The text as it shows in the label's present width.
    QString Shown() const;

    QSize sizeHint() const override;
    // Room for the start of the text, so that it is still recognised.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect TextArea() const;
    void UpdateToolTip();

    QString FNote;
};
