/*
 * Draws the bars between a splitter's panes, either as the widget style does or as a raised panel.
 * The handles keep no setting of their own: they read the splitter's flag each time they paint, so
 * a change of the flag needs only a repaint.
 */
#include "Splitter.h"

#include <QPainter>
#include <QSplitterHandle>
#include <qdrawutil.h>

namespace {

class TSplitterHandle : public QSplitterHandle {
public:
    TSplitterHandle(Qt::Orientation orientation, TSplitter* parent)
        : QSplitterHandle(orientation, parent), FSplitter(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!FSplitter->isBeveled()) {
            QSplitterHandle::paintEvent(event);
            return;
        }
        QPainter painter(this);
        const QBrush face = palette().brush(QPalette::Button);
        // Qt widens a thin handle to grab it easily; only its contents show.
        qDrawShadePanel(&painter, contentsRect(), palette(), false, 1, &face);
    }

private:
    TSplitter* FSplitter;
};

} // namespace

TSplitter::TSplitter(QWidget* parent) : QSplitter(parent) {}

void TSplitter::setBeveled(bool value) {
    FBeveled = value;
    // Qt keeps one handle for each pane, with the first always hidden.
    for (int i = 0; i < count(); ++i) {
        handle(i)->update();
    }
}

QSplitterHandle* TSplitter::createHandle() {
    return new TSplitterHandle(orientation(), this);
}
