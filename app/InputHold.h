#pragma once

// The window's answer to input that arrives while it is busy. A call to the
// servers or a project load blocks the user-interface thread; clicks and keys
// given meanwhile wait in the queue and would act afterwards, on a state the
// operator did not see (a second "Excluir" deleting the next image). While an
// InputHold lives, such input is dropped: at its end it lets the queue run
// once more, still holding, so that what waited is dropped too.

namespace app {

class InputHold
{
public:
    InputHold();
    ~InputHold();
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

    /// Whether some hold is alive (holds nest).
    static bool Active();
};

} // namespace app
