"""Cores served to the agent and to the reference by the benchmark."""

import textwrap

_FUNCAO = textwrap.dedent('''\
    def ler_contador_{i}(sessao, alvo, oids=({a}, {b}, {c})):
        """Counter {i} of a printer model: reads, checks and scales it."""
        valores = {{}}
        for n, oid in enumerate(oids):
            chave = "1.3.6.1.2.1.43.10.2.1.4.1.%d" % (oid + n)
            bruto = sessao.get(chave) if sessao else None
            if bruto is None:
                valores[chave] = 0
                continue
            try:
                valor = int(bruto) * {escala}
            except (TypeError, ValueError):
                valor = -1
            if valor < 0 or valor > 10 ** 9:
                valores[chave] = None
            else:
                valores[chave] = valor
        total = sum(v for v in valores.values() if v)
        return {{"alvo": alvo, "modelo": "M{i}", "total": total, "valores": valores}}

''')


def _corpo(tamanho):
    partes = []
    i = 0
    while sum(map(len, partes)) < tamanho:
        partes.append(_FUNCAO.format(i=i, a=i % 7, b=i % 11 + 1, c=i % 13 + 2, escala=i % 5 + 1))
        i += 1
    return "".join(partes)


def nucleo_ciclo(tamanho=64 * 1024):
    """About `tamanho` bytes of core whose run_cycle returns at once."""
    cabeca = 'VERSAO = "9.9"\nMODELOS = {}\n\n'
    fim = "def run_cycle(cfg, _log):\n    return {'enviados': 0}\n"
    return cabeca + _corpo(tamanho - len(cabeca) - len(fim)) + fim


def nucleo_memoria():
    """A small core that allocates and logs a little each cycle."""
    return textwrap.dedent('''\
        VERSAO = "9.9"
        import json

        def run_cycle(cfg, _log):
            lidos = [{"ip": "10.0.0.%d" % n, "paginas": n * 17, "nome": "impressora-%d" % n}
                     for n in range(200)]
            texto = json.dumps(lidos)
            _log("lidas %d impressoras (%d bytes)" % (len(lidos), len(texto)))
            return {"enviados": len(lidos), "erro": None}
        ''')
