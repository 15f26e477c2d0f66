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


def fator_de_prazo():
    """AGENTE_TESTE_FATOR: how many times longer than its base every bound of
    the tests is (1 when unset; a slower or busier machine raises it)."""
    texto = os.environ.get("AGENTE_TESTE_FATOR", "") or "1"
    try:
        fator = float(texto)
    except ValueError:
        fator = 0
    if not fator >= 1:
        raise SystemExit("AGENTE_TESTE_FATOR deve ser um número a partir de 1, não %r" % texto)
    return fator


FATOR = fator_de_prazo()


def prazo_teste(segundos):
    """A test's bound of `segundos` seconds on this machine (see FATOR)."""
    return segundos * FATOR
