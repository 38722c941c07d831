#!/usr/bin/env python3
"""Checks that the paths and commands the README and docs/ name exist.

Every `code` span that names a file or folder of the tree (a word with a
slash, or a file name such as `player_params.cpp`, `screen*` or
`region.*`) must match something in the checkout; `{a,b}` and `*` are
expanded as a shell would. A sub-folder may be named by its own name after
its folder in the same paragraph or table row (`platform/` ... `os/`): a
path whose first part is not a top folder is looked for under the folders
named before it there. Build outputs (`build/...`), URLs, environment
variables and placeholders (`<file>`, FILE, NAME ...) are not files of the
tree and are skipped. Links to other pages ([text](page.md#part)) must name
a page that exists.

    tools/check_docs.py            check README.md and docs/*.md
    tools/check_docs.py FILE...    check these Markdown files

Exits 1, listing every name that matches nothing.
"""
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CODE = re.compile(r"`([^`]+)`")
LINK = re.compile(r"\]\(([^)#]+)(#[^)]*)?\)")
# Names of source files; names of data files (library.db, out.wav ...) are
# what the program or a command writes, not files of the tree.
FILE_NAME = re.compile(r"^[A-Za-z0-9_.*-]+\.(\*|h|c|cpp|inc|py|sh|cmake|md|xml|device)$")
# A group of files by the start of their names (`screen*`, `font*`); a C
# pointer type (`char16_t*`, `void*`) is not one.
NAME_GROUP = re.compile(r"^(?!(?:char|void|int|bool|float|double)\*$)(?![a-z0-9_]*_t\*$)[a-z][a-z0-9_]*\*$")
SKIP_DIRS = {".git", "build"}
# Folders beside the checkout, found by tests at run time.
OUTSIDE_TREE = ("../shared/",)


def expand_braces(word):
    m = re.search(r"\{([^{}]*)\}", word)
    if not m:
        return [word]
    out = []
    for choice in m.group(1).split(","):
        out += expand_braces(word[:m.start()] + choice + word[m.end():])
    return out


def all_names():
    names = set()
    for directory, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS]
        names.update(files)
        names.update(dirs)
    return names


def words_of(span):
    # A span may be a command line: check its first word that looks like a path.
    for word in span.split():
        word = word.strip("(),;:")
        if "://" in word or word.startswith(("$", "-", "<", "~", "/")) or "=" in word:
            continue
        if word.startswith(OUTSIDE_TREE) or word.startswith("build/") or "<" in word:
            continue
        if "/" in word and re.match(r"^[A-Za-z_.*{][A-Za-z0-9_.*{},/-]*$", word):
            yield "path", word
        elif (FILE_NAME.match(word) and not word.split('.')[0].isupper()) or NAME_GROUP.match(word):
            yield "name", word


def starts_block(line):
    # A blank line, a heading, a table row or a list item starts a new
    # paragraph, and so a new set of folders that bare sub-folders are read in.
    stripped = line.strip()
    return not stripped or stripped.startswith(("#", "|", "- ", "* "))


def path_exists(choice, folders):
    if glob.glob(os.path.join(ROOT, choice.rstrip("/"))):
        return True
    if os.path.exists(os.path.join(ROOT, choice.split("/")[0])):
        return False
    return any(glob.glob(os.path.join(ROOT, folder, choice.rstrip("/"))) for folder in folders)


def check(path, names):
    problems = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    folders = []
    for number, line in enumerate(text.split("\n"), 1):
        if starts_block(line):
            folders = []
        for link, _ in LINK.findall(line):
            if "://" in link:
                continue
            if not os.path.exists(os.path.join(os.path.dirname(path), link)):
                problems.append(f"{path}:{number}: link to missing {link}")
        for span in CODE.findall(line):
            for kind, word in words_of(span):
                for choice in expand_braces(word):
                    if kind == "path":
                        if not path_exists(choice, folders):
                            problems.append(f"{path}:{number}: no such path {choice}")
                        elif choice.endswith("/") and os.path.isdir(os.path.join(ROOT, choice)):
                            folders.append(choice)
                    elif not any(glob.fnmatch.fnmatch(n, choice) for n in names):
                        problems.append(f"{path}:{number}: no file named {choice}")
    return problems


def main():
    files = sys.argv[1:] or [os.path.join(ROOT, "README.md")] + sorted(
        glob.glob(os.path.join(ROOT, "docs", "*.md")))
    names = all_names()
    problems = []
    for path in files:
        problems += check(os.path.relpath(path), names)
    for p in problems:
        print(p)
    print(f"{len(files)} files, {len(problems)} problems", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
