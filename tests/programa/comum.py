"""What the Python tests of the whole program share."""

import os

# Variables that would let the agent find a display: the console tests run it
# without any.
TELA = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")


def ambiente_do_agente(dados, **extra):
    """This process's environment without a display, PROGRAMDATA=dados and the
    account's own log under dados/estado (XDG_STATE_HOME), plus extra."""
    env = {k: v for k, v in os.environ.items() if k not in TELA}
    env["PROGRAMDATA"] = dados
    env["XDG_STATE_HOME"] = os.path.join(dados, "estado")
    env.update(extra)
    return env
