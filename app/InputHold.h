#pragma once

// The window's answer to input that arrives while it is busy. A call to the
// servers or a project load blocks the user-interface thread; clicks and keys
// given meanwhile wait in the queue and would act afterwards, on a state the
// operator did not see (a second "Excluir" deleting the next image). While an
// InputHold lives, such input is dropped: at its end it lets the queue run
// once more, still holding, so that what waited is dropped too.

class QWidget;

namespace app {

class InputHold
{
public:
    /// _wheel: a widget whose wheel turns still act at once (a map whose own
    /// paint waits: a newer view is what it needs).
    explicit InputHold(QWidget* _wheel = nullptr);
    ~InputHold();
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

    /// Whether some hold is alive (holds nest).
    static bool Active();

private:
    QWidget* FPreviousWheel;
};

} // namespace app
