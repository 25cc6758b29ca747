#pragma once

#include <QSplitter>

// A splitter whose handles can be drawn as a raised bevel, so that the bar between the
// panes stands out from the panels' own sunken frames.
class TSplitter : public QSplitter {
    Q_OBJECT
    Q_PROPERTY(bool beveled READ isBeveled WRITE setBeveled)

public:
    explicit TSplitter(QWidget* parent = nullptr);

    bool isBeveled() const { return FBeveled; }
    void setBeveled(bool value);

protected:
    QSplitterHandle* createHandle() override;

private:
    bool FBeveled = false;
};
