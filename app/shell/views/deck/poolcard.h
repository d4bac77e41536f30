#pragma once

#include <QFrame>

class CorvaneMainShellState;

// The local import and storage pool card: import a .gguf, start the host's
// pool benchmark, and the pool's two fixed figures. Shown on the staging
// deck; holds no state, so it needs no sync.
class PoolCard final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PoolCard)

public:
    explicit PoolCard(CorvaneMainShellState &state, QWidget *parent = nullptr);
};
