#!/usr/bin/python3
"""tools/servidor_dev.py for the benchmark: the same server, options and
routes, but each body's signature is made once and kept, so a cycle's time is
the client's and not minisign's start-up on the server."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import servidor_dev  # noqa: E402

_assinar = servidor_dev.assinar
_feitas = {}


def assinar_uma_vez(corpo, chave, legado=False):
    marca = (corpo, chave, legado)
    if marca not in _feitas:
        _feitas[marca] = _assinar(corpo, chave, legado)
    return _feitas[marca]


class ManipuladorBench(servidor_dev.Manipulador):
    def log_message(self, formato, *args):
        pass


if __name__ == "__main__":
    import signal

    servidor_dev.assinar = assinar_uma_vez
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    servidor_dev.principal(servidor_dev.criar_parser().parse_args(), ManipuladorBench)
