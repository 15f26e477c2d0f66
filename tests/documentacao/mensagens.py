#!/usr/bin/python3
"""The troubleshooting page's tables against the texts the program can show.

A user text is a string literal of the program's sources that reads as words:
a literal (adjacent literals joined) that holds a character outside ASCII, two
words with a space between them, or ends in "...". The sources are the C++ of
src/ and packaging/windows/, the launcher and maintainer scripts of
packaging/linux/ (their double-quoted strings) and the example core's lines
(the strings on its _log lines). Comments, #include and
static_assert lines and raw literals (code and build-time values) are not
read. A literal of that kind that no one ever sees (a header, a protocol word)
is listed in nao_mensagens.txt beside this file.

In the page, a table whose header's first cell is "Mensagem" lists texts: each
code span of its first column is one line as the program shows it, its
variable parts written {like_this}. In the sources, a %1 (Qt), a %s, %d or {}
(printf, std::format, Python) and $name, $(...) or @NAME@ (shell) are
variable parts. Both ways:
- each user text of the sources, cut at its variable parts, is found in a line
  of the tables (between its variable parts);
- each piece of a line of the tables, between its variable parts, is made of
  literals of the sources laid end to end (the first may be a literal's end,
  the last a literal's start), so a line the program no longer has is found.
"""

import os
import re
import sys
from pathlib import Path

RAIZ = Path(os.environ.get("AGENTE_FONTE_DIR", Path(__file__).resolve().parents[2]))
PAGINA = RAIZ / "docs" / "solucao-de-problemas.md"
NAO_MENSAGENS = RAIZ / "tests" / "documentacao" / "nao_mensagens.txt"

PALAVRAS = re.compile(r"[^\W\d_]{2,} +[^\W\d_]")
VARIAVEL_TABELA = re.compile(r"\{[^{}]*\}")
VARIAVEL_CPP = re.compile(r"%\d|%l?[sdu]|\{[^{}]*\}")
VARIAVEL_PY = re.compile(r"%[sdr]|\{[^{}]*\}")
VARIAVEL_SH = re.compile(r"\$\([^)]*\)|\$\{?\w+\}?|@\w+@")


def e_texto_de_usuario(texto):
    if not re.search(r"[^\W\d_]", texto):
        return False
    return any(ord(c) > 127 for c in texto) or bool(PALAVRAS.search(texto)) or texto.rstrip().endswith("...")


# --- C++ ------------------------------------------------------------------

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "0": "\0", "a": "\a"}


def desfazer_escapes(corpo):
    saida, i = [], 0
    while i < len(corpo):
        c = corpo[i]
        if c != "\\":
            saida.append(c)
            i += 1
            continue
        p = corpo[i + 1]
        if p == "u":
            saida.append(chr(int(corpo[i + 2:i + 6], 16)))
            i += 6
        elif p == "U":
            saida.append(chr(int(corpo[i + 2:i + 10], 16)))
            i += 10
        elif p == "x":
            m = re.match(r"[0-9a-fA-F]+", corpo[i + 2:])
            saida.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        else:
            saida.append(ESCAPES.get(p, p))
            i += 2
    texto = "".join(saida)
    # "\xEF\xBF\xBD" and the like: bytes of UTF-8 written one by one.
    if any(0x80 <= ord(c) <= 0xFF for c in texto) and all(ord(c) <= 0xFF for c in texto):
        try:
            texto = texto.encode("latin-1").decode("utf-8")
        except UnicodeDecodeError:
            pass
    return texto


def literais_cpp(fonte):
    """(line, text) of each string literal outside comments; adjacent literals
    (only spaces, line ends or comments between them) are one."""
    resultado = []
    i, n, linha = 0, len(fonte), 1
    ignorar_linha = False  # an #include or static_assert line
    inicio_de_linha = True
    anterior = None  # [line, text, end offset] of the last literal
    while i < n:
        c = fonte[i]
        if c == "\n":
            linha += 1
            i += 1
            inicio_de_linha = True
            ignorar_linha = False
            continue
        if inicio_de_linha and not c.isspace():
            inicio_de_linha = False
            ignorar_linha = fonte.startswith("#include", i)
            if fonte.startswith("static_assert", i):
                fim = fonte.find(";", i)
                linha += fonte.count("\n", i, fim)
                i = fim + 1
                continue
        if fonte.startswith("//", i):
            fim = fonte.find("\n", i)
            i = n if fim < 0 else fim
            continue
        if fonte.startswith("/*", i):
            fim = fonte.find("*/", i + 2)
            linha += fonte.count("\n", i, fim)
            i = fim + 2
            continue
        if c.isalpha() or c == "_":
            m = re.match(r"\w+", fonte[i:])
            palavra = m.group(0)
            seguinte = fonte[i + len(palavra):i + len(palavra) + 1]
            if palavra in ("u8R", "uR", "UR", "LR", "R") and seguinte == '"':
                m = re.match(r'"([^(]*)\(', fonte[i + len(palavra):])
                fim = fonte.find(")" + m.group(1) + '"', i)
                linha += fonte.count("\n", i, fim)
                i = fim + len(m.group(1)) + 2
                anterior = None
                continue
            if palavra in ("u8", "u", "U", "L") and seguinte in ("'", '"'):
                i += len(palavra)
                continue
            i += len(palavra)
            continue
        if c.isdigit():
            i += re.match(r"[\w.']+", fonte[i:]).end()
            continue
        if c == "'":
            i += re.match(r"'(\\.|[^\\'])*'", fonte[i:]).end()
            continue
        if c == '"':
            m = re.match(r'"((?:\\.|[^"\\\n])*)"', fonte[i:])
            texto = desfazer_escapes(m.group(1))
            entre = fonte[anterior[2]:i] if anterior else None
            if anterior and re.fullmatch(r"(\s|//[^\n]*\n|/\*.*?\*/)*", entre, re.S):
                anterior[1] += texto
                anterior[2] = i + m.end()
            elif not ignorar_linha:
                anterior = [linha, texto, i + m.end()]
                resultado.append(anterior)
            else:
                anterior = None
            i += m.end()
            continue
        i += 1
    return [(l, t) for l, t, _ in resultado]


# --- shell and Python -----------------------------------------------------

def literais_sh(fonte):
    resultado = []
    for numero, linha in enumerate(fonte.splitlines(), 1):
        if linha.lstrip().startswith("#"):
            continue
        for m in re.finditer(r'"((?:\\.|[^"\\])*)"', linha):
            resultado.append((numero, re.sub(r'\\(.)', r'\1', m.group(1))))
    return resultado


def literais_py(fonte):
    resultado = []
    for numero, linha in enumerate(fonte.splitlines(), 1):
        if linha.lstrip().startswith("#"):
            continue
        for m in re.finditer(r'"((?:\\.|[^"\\])*)"|\'((?:\\.|[^\'\\])*)\'', linha):
            texto = m.group(1) if m.group(1) is not None else m.group(2)
            resultado.append((numero, texto))
    return resultado


def linhas_de_mensagem_py(fonte):
    """The example core's lines: those that call _log."""
    quais = set()
    for numero, linha in enumerate(fonte.splitlines(), 1):
        if "_log(" in linha and not linha.lstrip().startswith("def "):
            quais.add(numero)
    return quais


def fontes():
    """(path, kind) of every file read."""
    for p in sorted((RAIZ / "src").rglob("*")):
        if p.suffix in (".cpp", ".h") or p.name.endswith(".cpp.in"):
            yield p, "cpp"
    for p in sorted((RAIZ / "packaging" / "windows").glob("*.cpp")):
        yield p, "cpp"
    for nome in ("lorva-agente.in", "postinst.in", "prerm.in", "postrm.in", "config.in"):
        p = RAIZ / "packaging" / "linux" / nome
        if p.exists():
            yield p, "sh"
    yield RAIZ / "tools" / "nucleo_exemplo.py", "py"


def nomes_do_pacote():
    """The package's plain names (package, account, group) as the install
    rules set them: the maintainer scripts print them."""
    regras = (RAIZ / "cmake" / "instalacao.cmake").read_text(encoding="utf-8")
    return dict(re.findall(r"^set\((AGENTE_\w+) ([\w.-]+)\)$", regras, re.M))


def pedacos(texto, variavel, so_palavras=True):
    """The pieces of a text between its variable parts and line breaks (only
    those with a letter, unless `so_palavras` is false)."""
    saida = []
    for parte in variavel.split(texto):
        for linha in parte.split("\n"):
            linha = linha.strip()
            if linha and (not so_palavras or re.search(r"[^\W\d_]", linha)):
                saida.append(linha)
    return saida


def ler_fontes():
    """(all literal pieces, {user piece: [places]})."""
    todos = set()
    de_usuario = {}
    for caminho, tipo in fontes():
        fonte = caminho.read_text(encoding="utf-8")
        rel = caminho.relative_to(RAIZ)
        if tipo == "cpp":
            literais, variavel, valem = literais_cpp(fonte), VARIAVEL_CPP, None
        elif tipo == "sh":
            for nome, valor in nomes_do_pacote().items():
                fonte = fonte.replace(f"@{nome}@", valor)
            literais, variavel, valem = literais_sh(fonte), VARIAVEL_SH, None
        else:
            literais, variavel, valem = literais_py(fonte), VARIAVEL_PY, linhas_de_mensagem_py(fonte)
        for numero, texto in literais:
            for p in pedacos(texto, variavel, so_palavras=False):
                todos.add(p)
            if valem is not None and numero not in valem:
                continue
            if not e_texto_de_usuario(texto):
                continue
            for p in pedacos(texto, variavel):
                de_usuario.setdefault(p, []).append(f"{rel}:{numero}")
    return todos, de_usuario


# --- the page -------------------------------------------------------------

def linhas_da_pagina(texto):
    """[(line number, shown line, table's title)] of every table whose first
    header is "Mensagem"; a table's title is the heading or the bold lead
    above it."""
    saida = []
    em_tabela = False
    titulo = ""
    for numero, linha in enumerate(texto.splitlines(), 1):
        if linha.startswith("#"):
            titulo = linha.lstrip("#").strip()
        elif m := re.match(r"\*\*(.+?)\*\*", linha):
            titulo = re.sub(r"\.$", "", m.group(1))
        if not linha.startswith("|"):
            em_tabela = False
            continue
        celulas = [c.strip() for c in linha.strip().strip("|").split("|")]
        if celulas[0] == "Mensagem":
            em_tabela = True
            continue
        if not em_tabela or re.fullmatch(r":?-+:?", celulas[0]):
            continue
        for m in re.finditer(r"`([^`]+)`", celulas[0]):
            saida.append((numero, m.group(1), titulo))
    return saida


def tabela_sugerida(lugares, de_usuario, mostradas):
    """The title of the table that holds most texts of the same file (or,
    failing that, of the same folder) as `lugares`."""
    for chave in (lambda l: l.split(":")[0], lambda l: l.rsplit("/", 1)[0]):
        alvo = {chave(l) for l in lugares}
        votos = {}
        for pedaco, onde in de_usuario.items():
            if not any(chave(l) in alvo for l in onde):
                continue
            for _, linha, titulo in mostradas:
                if any(pedaco in p for p in pedacos(linha, VARIAVEL_TABELA)):
                    votos[titulo] = votos.get(titulo, 0) + 1
                    break
        if votos:
            return max(votos, key=votos.get)
    return None


def feito_de_literais(pedaco, todos):
    """Whether `pedaco` is literals laid end to end (spaces between them
    optional); the first may be a literal's end, the last a literal's start."""
    if any(pedaco in t for t in todos):
        return True
    n = len(pedaco)
    alcancado = [False] * (n + 1)
    # The first piece: the end of a literal.
    for t in todos:
        for k in range(1, min(len(t), n) + 1):
            if pedaco.startswith(t[-k:]):
                alcancado[k] = True
    for i in range(1, n + 1):
        if not alcancado[i]:
            continue
        j = i
        while j < n and pedaco[j] == " ":
            j += 1
        if j == n:
            return True
        alcancado[j] = True
        resto = pedaco[j:]
        for t in todos:
            if resto.startswith(t):
                alcancado[j + len(t)] = True
            elif t.startswith(resto):
                return True
    return alcancado[n]


def main():
    if not PAGINA.exists():
        print(f"{PAGINA} não existe")
        return 1
    nao_mensagens = {l.rstrip("\n") for l in NAO_MENSAGENS.read_text(encoding="utf-8").splitlines()
                     if l.strip() and not l.startswith("#")}
    todos, de_usuario = ler_fontes()
    mostradas = linhas_da_pagina(PAGINA.read_text(encoding="utf-8"))
    pedacos_da_pagina = [p for _, l, _ in mostradas for p in pedacos(l, VARIAVEL_TABELA)]

    faltam = []
    for pedaco, lugares in sorted(de_usuario.items()):
        if pedaco in nao_mensagens:
            continue
        if not any(pedaco in p for p in pedacos_da_pagina):
            faltam.append((pedaco, lugares))
    sobram = []
    for numero, linha, _ in mostradas:
        for p in pedacos(linha, VARIAVEL_TABELA):
            if not feito_de_literais(p, todos):
                sobram.append((numero, linha, p))
                break
    usadas = [m for m in nao_mensagens if m not in de_usuario and m.strip() not in de_usuario]

    pagina = PAGINA.relative_to(RAIZ)
    for pedaco, lugares in faltam:
        sugerida = tabela_sugerida(lugares, de_usuario, mostradas)
        onde = f"na tabela \"{sugerida}\"" if sugerida else "na tabela do assunto"
        print(f"{', '.join(lugares)}: o texto \"{pedaco}\" não está em nenhuma tabela \"Mensagem\" de {pagina}: "
              f"acrescente {onde} a linha que o mostra (as partes variáveis como {{nome}}), com o que significa "
              f"e o que fazer; se ninguém o vê, ponha-o em {NAO_MENSAGENS.relative_to(RAIZ)}")
    for numero, linha, p in sobram:
        print(f"{pagina}:{numero}: \"{linha}\": o programa não tem mais \"{p}\"; corrija a linha ou tire-a")
    for m in usadas:
        print(f"{NAO_MENSAGENS.relative_to(RAIZ)}: \"{m}\" não é mais texto das fontes; tire-o da lista")
    if faltam or sobram or usadas:
        return 1
    print(f"{len(de_usuario)} textos das fontes, {len(mostradas)} linhas das tabelas: de acordo")
    return 0


if __name__ == "__main__":
    sys.exit(main())
