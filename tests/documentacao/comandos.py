#!/usr/bin/python3
"""The commands of README.md and docs/*.md against what they call.

Every code block of the pages is fenced and names its language: `sh` for a
Linux shell, `bat` for a Windows prompt; other languages (`ini`, `json`,
`text`) are not commands. Each command of an `sh` or `bat` block (lines joined
at a final backslash; pipes, `&&`, `||` and `;` separate commands; `sudo`,
`env` and VAR=value before it are read as such) is checked against its
target:
- scripts/NAME: the script exists and is executable; each option is one its
  usage lines (the comment at its top) name, each -DNAME= a cache variable of
  the build, each VAR= a variable the script reads (or, for scripts/test and
  scripts/windows, whose usage hands the rest to ctest, any ctest option);
- the agent (lorva-agente, lorva-agente.exe, build*/src/lorva-agente): each
  option is one the program knows;
- cmake/ctest --preset NAME: a preset of CMakePresets.json;
- tools/..., tests/... and other paths of the checkout: they exist; a Python
  helper's --options are in its source;
- the unit, the group and the MSI's name and properties are the ones the
  install rules make.
Also: each relative link of the pages leads to a file (and heading) that
exists; every option the program knows is in the manual page or the
architecture page, and the manual page names none it does not know; the
newest CHANGELOG entry is the version of src/valores.h.
"""

import fnmatch
import json
import os
import re
import shlex
import sys
from pathlib import Path

RAIZ = Path(os.environ.get("AGENTE_FONTE_DIR", Path(__file__).resolve().parents[2]))
erros = []


def erro(onde, texto):
    erros.append(f"{onde}: {texto}")


def paginas():
    yield RAIZ / "README.md"
    yield from sorted((RAIZ / "docs").glob("*.md"))


def blocos(caminho):
    """(line, language, text) of each fenced block."""
    linhas = caminho.read_text(encoding="utf-8").splitlines()
    i = 0
    while i < len(linhas):
        m = re.match(r"^(\s*)```(.*)$", linhas[i])
        if not m:
            i += 1
            continue
        inicio, lingua, corpo = i + 1, m.group(2).strip(), []
        i += 1
        while i < len(linhas) and not re.match(r"^\s*```\s*$", linhas[i]):
            corpo.append(linhas[i][len(m.group(1)):] if linhas[i].startswith(m.group(1)) else linhas[i])
            i += 1
        i += 1
        yield inicio, lingua, "\n".join(corpo)


def comandos_sh(texto):
    """Simple commands, each a list of words, with the line it starts on."""
    juntas, linha_de = [], []
    atual, comeco = "", None
    for n, linha in enumerate(texto.splitlines()):
        if comeco is None:
            comeco = n
        if linha.endswith("\\"):
            atual += linha[:-1] + " "
            continue
        juntas.append(atual + linha)
        linha_de.append(comeco)
        atual, comeco = "", None
    for n, linha in zip(linha_de, juntas):
        lexer = shlex.shlex(linha, posix=True, punctuation_chars="|&;<>()")
        lexer.whitespace_split = True
        lexer.commenters = "#"
        try:
            palavras = list(lexer)
        except ValueError as e:
            yield n, None, str(e)
            continue
        atual = []
        for p in palavras:
            if p and set(p) <= set("|&;()"):
                if atual:
                    yield n, atual, None
                atual = []
            elif p in ("<", ">", ">>", "2>", "<<"):
                atual.append(p)
            else:
                atual.append(p)
        if atual:
            yield n, atual, None


def sem_redirecoes(palavras):
    saida, pular = [], False
    for p in palavras:
        if pular:
            pular = False
            continue
        if p in ("<", ">", ">>"):
            pular = True
            continue
        saida.append(p)
    return saida


def uso_do_script(caminho):
    """The comment at the top of a script (after the #! line)."""
    linhas = caminho.read_text(encoding="utf-8").splitlines()[1:]
    uso = []
    for linha in linhas:
        if not linha.startswith("#"):
            break
        uso.append(linha)
    return "\n".join(uso)


def variaveis_da_build():
    texto = ""
    for p in [RAIZ / "CMakeLists.txt", RAIZ / "src" / "CMakeLists.txt", *sorted((RAIZ / "cmake").glob("*.cmake"))]:
        texto += p.read_text(encoding="utf-8")
    return set(re.findall(r"\b(AGENTE_[A-Z_]+)\b", texto))


def opcoes_do_programa():
    opcoes = set()
    for p in (RAIZ / "src").rglob("*.[ch]*"):
        for m in re.finditer(r'"(--[a-z][a-z-]*)"', p.read_text(encoding="utf-8", errors="replace")):
            opcoes.add(m.group(1))
    return opcoes


def presets():
    dados = json.loads((RAIZ / "CMakePresets.json").read_text(encoding="utf-8"))
    return {p["name"] for chave in ("configurePresets", "buildPresets", "testPresets") for p in dados.get(chave, [])}


def nomes_do_pacote():
    regras = (RAIZ / "cmake" / "instalacao.cmake").read_text(encoding="utf-8")
    return dict(re.findall(r"^set\((AGENTE_\w+) ([\w.-]+)\)$", regras, re.M))


PROGRAMA = re.compile(r"(^|[/\\])lorva-agente(\.exe)?$")


def conferir_programa(onde, palavras, opcoes):
    for p in palavras[1:]:
        if p.startswith("--") and p not in opcoes:
            erro(onde, f"o programa não conhece a opção {p} (conhece {', '.join(sorted(opcoes))})")


def conferir_script(onde, palavras, atribuicoes, cache):
    caminho = RAIZ / palavras[0]
    if not caminho.is_file() or not os.access(caminho, os.X_OK):
        erro(onde, f"{palavras[0]} não existe ou não é executável")
        return
    uso = uso_do_script(caminho)
    fonte = caminho.read_text(encoding="utf-8")
    resto_ao_ctest = "ctest arguments" in uso
    for nome in atribuicoes:
        if not re.search(rf"\b{re.escape(nome)}\b", fonte):
            erro(onde, f"{palavras[0]} não lê a variável {nome}")
    for p in palavras[1:]:
        if p.startswith("-D"):
            nome = p[2:].split("=", 1)[0]
            if nome not in cache:
                erro(onde, f"{nome} não é variável da build (CMakeLists.txt, cmake/)")
        elif p.startswith("-"):
            if resto_ao_ctest:
                continue
            if not re.search(rf"(^|[\s\[|]){re.escape(p)}\b", uso, re.M):
                erro(onde, f"a opção {p} não está nas linhas de uso de {palavras[0]}")


def conferir_caminho(onde, palavras):
    caminho = RAIZ / palavras[0]
    if not caminho.exists():
        erro(onde, f"{palavras[0]} não existe")
        return
    if caminho.suffix == ".py":
        fonte = caminho.read_text(encoding="utf-8")
        for p in palavras[1:]:
            if p.startswith("--") and f'"{p.split("=")[0]}"' not in fonte:
                erro(onde, f"{palavras[0]} não tem a opção {p}")


def conferir_sh(onde, palavras, contexto):
    palavras = sem_redirecoes(palavras)
    atribuicoes = []
    while palavras:
        p = palavras[0]
        if p == "sudo":
            palavras = palavras[1:]
        elif p == "env":
            palavras = palavras[1:]
            while palavras and palavras[0] == "-u":
                palavras = palavras[2:]
        elif re.match(r"^[A-Za-z_][A-Za-z_0-9]*=", p):
            atribuicoes.append(p.split("=", 1)[0])
            palavras = palavras[1:]
        else:
            break
    if not palavras:
        return
    cmd = palavras[0]
    if cmd in ("bash", "sh") and len(palavras) > 1 and not palavras[1].startswith("-"):
        if not (RAIZ / palavras[1]).is_file():
            erro(onde, f"{palavras[1]} não existe")
        return
    if cmd.startswith("scripts/"):
        conferir_script(onde, palavras, atribuicoes, contexto["cache"])
    elif PROGRAMA.search(cmd):
        conferir_programa(onde, palavras, contexto["opcoes"])
    elif cmd in ("cmake", "ctest"):
        for i, p in enumerate(palavras):
            if p == "--preset" and i + 1 < len(palavras) and palavras[i + 1] not in contexto["presets"]:
                erro(onde, f"não há o preset {palavras[i + 1]} em CMakePresets.json")
            if p.startswith("-DAGENTE_") and p[2:].split("=", 1)[0] not in contexto["cache"]:
                erro(onde, f"{p[2:].split('=', 1)[0]} não é variável da build")
    elif re.match(r"^(tools|tests|packaging|bench|fuzz|cmake)/", cmd):
        conferir_caminho(onde, palavras)
    elif cmd in ("apt-get", "apt", "dpkg"):
        for p in palavras[1:]:
            if p.endswith(".deb") and not fnmatch.fnmatch(contexto["deb"], os.path.basename(p)):
                erro(onde, f"o pacote desta versão se chama {contexto['deb']}, que {p} não designa")
    elif cmd in ("systemctl", "journalctl"):
        for p in palavras[1:]:
            if p.endswith(".service") and p != contexto["pacote"]["AGENTE_PACOTE"] + ".service":
                erro(onde, f"a unidade do pacote é {contexto['pacote']['AGENTE_PACOTE']}.service, não {p}")
    elif cmd == "adduser" and len(palavras) == 3 and palavras[2] != contexto["pacote"]["AGENTE_GRUPO"]:
        erro(onde, f"o grupo da pasta de dados é {contexto['pacote']['AGENTE_GRUPO']}, não {palavras[2]}")


def conferir_bat(onde, linha, contexto):
    palavras = linha.split()
    if not palavras or palavras[0].lower() in ("rem", "set", "::"):
        return
    exe = next((p for p in palavras if PROGRAMA.search(p.strip('"'))), None)
    if exe:
        conferir_programa(onde, palavras[palavras.index(exe):], contexto["opcoes"])
    if palavras[0].lower() == "msiexec":
        for p in palavras[1:]:
            if p.endswith(".msi") and p != contexto["msi"]:
                erro(onde, f"o MSI desta versão se chama {contexto['msi']}, não {p}")
            m = re.match(r"^([A-Z]+)=", p)
            if m and m.group(1) not in contexto["propriedades_msi"]:
                erro(onde, f"o MSI não tem a propriedade {m.group(1)}")
    if palavras[0] in ("cmake", "ctest"):
        conferir_sh(onde, palavras, contexto)


def ancoras(caminho):
    """GitHub's anchors of a page's headings."""
    saida = set()
    for linha in caminho.read_text(encoding="utf-8").splitlines():
        m = re.match(r"^#+\s+(.*)$", linha)
        if m:
            t = m.group(1).strip().lower()
            t = re.sub(r"[^\w\- ]", "", t)
            saida.add(t.replace(" ", "-"))
    return saida


def conferir_links(pagina):
    texto = pagina.read_text(encoding="utf-8")
    sem_codigo = re.sub(r"```.*?```", "", texto, flags=re.S)
    sem_codigo = re.sub(r"`[^`\n]*`", "", sem_codigo)
    for m in re.finditer(r"\]\(([^)\s]+)\)", sem_codigo):
        alvo = m.group(1)
        if re.match(r"^[a-z]+:", alvo):
            continue
        arquivo, _, ancora = alvo.partition("#")
        destino = (pagina.parent / arquivo) if arquivo else pagina
        onde = f"{pagina.relative_to(RAIZ)}"
        if not destino.exists():
            erro(onde, f"o link ({alvo}) leva a um arquivo que não existe")
        elif ancora and destino.suffix == ".md" and ancora not in ancoras(destino):
            erro(onde, f"o link ({alvo}) leva a um título que {destino.relative_to(RAIZ)} não tem")


def conferir_manual(opcoes):
    manual = (RAIZ / "packaging" / "linux" / "lorva-agente.1.in").read_text(encoding="utf-8")
    no_manual = {o.replace("\\-", "-") for o in re.findall(r"(\\-\\-[a-z\\-]+)", manual)}
    arquitetura = (RAIZ / "docs" / "architecture.md").read_text(encoding="utf-8")
    for o in sorted(no_manual - opcoes):
        erro("packaging/linux/lorva-agente.1.in", f"o manual fala de {o}, que o programa não conhece")
    for o in sorted(opcoes - no_manual):
        if f"`{o}" not in arquitetura:
            erro("packaging/linux/lorva-agente.1.in",
                 f"o programa conhece {o}: descreva-a no manual ou, se é interna, em docs/architecture.md")


def versao_do_programa():
    valores = (RAIZ / "src" / "valores.h").read_text(encoding="utf-8")
    return re.search(r'BOOTSTRAP_VERSAO = "([^"]+)"', valores).group(1)


def nome_do_msi(versao):
    """The MSI's name as cmake/instalador.cmake makes it."""
    regras = (RAIZ / "cmake" / "instalador.cmake").read_text(encoding="utf-8")
    modelo = re.search(r'SAIDA "\$\{CMAKE_BINARY_DIR\}/([^"]+\.msi)"', regras).group(1)
    return modelo.replace("${AGENTE_VERSAO}", versao)


def conferir_changelog():
    versao = versao_do_programa()
    changelog = (RAIZ / "CHANGELOG.md").read_text(encoding="utf-8")
    entradas = re.findall(r"^## \[([^\]]+)\](?: - (\d{4}-\d{2}-\d{2}))?", changelog, re.M)
    lancadas = [v for v, data in entradas if v.lower() != "unreleased"]
    if not lancadas or lancadas[0] != versao:
        erro("CHANGELOG.md", f"a entrada mais nova deve ser a versão do programa, {versao} (src/valores.h)")
    for v, data in entradas:
        if v.lower() != "unreleased" and not data:
            erro("CHANGELOG.md", f"a entrada [{v}] não tem data (## [{v}] - AAAA-MM-DD)")


def main():
    versao = versao_do_programa()
    contexto = {
        "msi": nome_do_msi(versao),
        # CPack's DEB-DEFAULT name.
        "deb": f"{nomes_do_pacote()['AGENTE_PACOTE']}_{versao}_amd64.deb",
        "cache": variaveis_da_build(),
        "opcoes": opcoes_do_programa(),
        "presets": presets(),
        "pacote": nomes_do_pacote(),
        # The public properties the MSI reads: those it names in brackets or defines.
        "propriedades_msi": set(re.findall(r'(?:\[|Id=")([A-Z]+)[\]"]',
                                           (RAIZ / "packaging" / "windows" / "lorva-agente.wxs").read_text())),
    }
    for pagina in paginas():
        rel = pagina.relative_to(RAIZ)
        conferir_links(pagina)
        for inicio, lingua, texto in blocos(pagina):
            if not lingua:
                erro(f"{rel}:{inicio}", "bloco de código sem linguagem (sh, bat, ini, json, text)")
                continue
            if lingua == "sh":
                for n, palavras, falha in comandos_sh(texto):
                    onde = f"{rel}:{inicio + n + 1}"
                    if falha:
                        erro(onde, f"o shell não lê esta linha ({falha})")
                    else:
                        conferir_sh(onde, palavras, contexto)
            elif lingua == "bat":
                for n, linha in enumerate(texto.splitlines()):
                    conferir_bat(f"{rel}:{inicio + n + 1}", linha, contexto)
    conferir_manual(contexto["opcoes"])
    conferir_changelog()
    for e in erros:
        print(e)
    if erros:
        return 1
    print("comandos, links, manual e CHANGELOG de acordo")
    return 0


if __name__ == "__main__":
    sys.exit(main())
