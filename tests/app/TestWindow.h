#pragma once

#include "Pixmeld_Main.h"

#include <atomic>
#include <string>
#include <utility>

// The real window, with what only tests do: copies held at either end until they are
// cancelled, and saves run by another saving program.
class TTestForm1 : public TForm1 {
public:
    // Each command run beside the window waits, on its own thread, until it is cancelled:
    // before its work, or after it, so that a Cancel meets it at either end whatever the
    // machine's speed.
    enum class TPause { None, Before, After };
    TPause PauseCommands = TPause::None;

    void UseSaver(std::string saver) { FSaver = std::move(saver); }

protected:
    bool RunCommand(const QString& label, const std::function<void()>& work,
                    const std::function<void()>& cancel) override {
        const TPause pause = PauseCommands;
        std::atomic<bool> cancelled{false};
        return TForm1::RunCommand(
            label,
            [&] {
                if (pause == TPause::Before)
                    cancelled.wait(false);
                work();
                if (pause == TPause::After)
                    cancelled.wait(false);
            },
            [&] {
                cancel();
                cancelled = true;
                cancelled.notify_all();
            });
    }
};
