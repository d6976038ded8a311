#!/usr/bin/env python3
"""Every line the command can print on standard error must be in the man
page's DIAGNOSTICS section, in its own words.

    diagnostics.py SOURCE_ROOT MAN_PAGE

The fixed texts of the lines are read from the sources, not kept here:

  - every string literal in extraction/*.cpp (adjacent literals joined, as
    the compiler joins them), but for those of the help and version texts,
    which go to standard output, and the long options' names, which are
    read, not printed;
  - the k...Text strings of platform/platform.h, the reasons the platform
    layer gives for its own codes;
  - the literals of each platform's describeError and of the entry points
    (platform/*_main.cpp), which print a line of their own;
  - the reasons a platform's connection gives when TLS cannot be started
    (the literals of its refuse...() calls in platform/*_connection.cpp),
    which the command prints after "TLS: ".

A literal is cut where a printf conversion (%s, %lu, ...) stands, and each
piece that holds a letter and is three characters long or more must appear
in DIAGNOSTICS, as the page reads once its fonts and escapes are taken out
and its words are joined by single spaces. The test fails naming each piece
that is missing, and where in the sources it comes from.
"""
import glob
import os
import re
import sys


def fail(what):
    sys.exit("diagnostics: " + what)


# --- The sources -----------------------------------------------------------

def tokens(text):
    """The C text with comments removed, each string literal replaced by
    "@N@", and the literals (raw, between their quotes) with the line each
    starts on. Preprocessor lines are dropped whole."""
    out, literals = [], []
    i, line, n = 0, 1, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == '#':
            end = text.find('\n', i)
            while end != -1 and text[end - 1] == '\\':
                end = text.find('\n', end + 1)
            end = n if end == -1 else end
            line += text.count('\n', i, end)
            i = end
            continue
        if c == '\n':
            line += 1
            at_line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if text.startswith('//', i):
            end = text.find('\n', i)
            i = n if end == -1 else end
            continue
        if text.startswith('/*', i):
            end = text.index('*/', i + 2) + 2
            line += text.count('\n', i, end)
            out.append(' ')
            i = end
            continue
        if c in '"\'':
            j = i + 1
            while text[j] != c:
                j += 2 if text[j] == '\\' else 1
            if c == '"':
                out.append('@%d@' % len(literals))
                literals.append((text[i + 1:j], line))
            else:
                out.append(' ')
            i = j + 1
            continue
        out.append(c)
        i += 1
    return ''.join(out), literals


ESCAPES = {'n': '\n', 't': '\t', 'r': '\r', '\\': '\\', '"': '"', "'": "'", '0': '\0'}


def decoded(raw):
    return re.sub(r'\\(x[0-9a-fA-F]{2}|.)',
                  lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == 'x'
                  else ESCAPES.get(m.group(1), m.group(1)), raw)


def joined(code, literals, span=None):
    """The string constants in code[span] (all of it by default): adjacent
    literals joined into one, as (text, line)."""
    start, end = span or (0, len(code))
    found = []
    for run in re.finditer(r'@\d+@(?:\s*@\d+@)*', code[start:end]):
        numbers = [int(k) for k in re.findall(r'@(\d+)@', run.group(0))]
        text = ''.join(decoded(literals[k][0]) for k in numbers)
        found.append((text, literals[numbers[0]][1], numbers[0]))
    return found


def without(code, pattern, what, path):
    """code with the declaration `pattern` (up to its ';') blanked out; the
    declaration must be there, so that what it exempts is known."""
    match = re.search(pattern, code, re.S)
    if not match:
        fail("%s: found no %s to leave out: has it been renamed?" % (path, what))
    return code[:match.start()] + ' ' * (match.end() - match.start()) + code[match.end():]


def body_of(code, function):
    """The spans of the bodies of the functions named `function`."""
    spans = []
    for match in re.finditer(r'\b%s\s*\([^;{]*\)\s*\{' % re.escape(function), code):
        depth, i = 1, match.end()
        while depth:
            depth += {'{': 1, '}': -1}.get(code[i], 0)
            i += 1
        spans.append((match.end(), i))
    return spans


def call_spans(code, function):
    """The spans of the arguments of each call of `function` (and of its
    declaration, which holds no literal)."""
    spans = []
    for match in re.finditer(r'\b%s\s*\(' % re.escape(function), code):
        depth, i = 1, match.end()
        while depth:
            depth += {'(': 1, ')': -1}.get(code[i], 0)
            i += 1
        spans.append((match.end(), i - 1))
    return spans


def printed_texts(root):
    """(text, where, reason) for each string the command may print on
    standard error; `reason` when it is a reason a reader looks up: one of
    a damaged message or index (what the code assigns to a `damage` or
    hands to damaged()), or one the platform layer gives."""
    texts = []

    def read(path):
        with open(path, encoding='utf-8') as f:
            return tokens(f.read())

    sources = sorted(glob.glob(os.path.join(root, 'extraction', '*.cpp')))
    if not sources:
        fail("no extraction/*.cpp under %s" % root)
    read_sources, constants = [], {}
    for path in sources:
        code, literals = read(path)
        name = os.path.relpath(path, root)
        if name == os.path.join('extraction', 'command_line.cpp'):
            # The help and the version go to standard output.
            code = without(code, r'\bconst char kHelp\[\]\s*=[^;]*;', 'kHelp', name)
            code = without(code, r'\bconst char kVersion\[\]\s*=[^;]*;', 'kVersion', name)
        if name == os.path.join('extraction', 'options.cpp'):
            # The long options' names: what the command reads.
            code = without(code, r'\}\s*kLong\[\]\s*=\s*\{.*?\};', 'kLong', name)
        for match in re.finditer(r'\bconst char (k\w+)\[\]\s*=\s*@(\d+)@\s*;', code):
            constants[match.group(1)] = decoded(literals[int(match.group(2))][0])
        read_sources.append((name, code, literals))

    # The reasons of damage, as literals or as the constants that hold them.
    damage = set()
    for name, code, literals in read_sources:
        for match in re.finditer(r'\bdamage\s*=\s*([^;]*);|\bdamaged\s*\(([^;{]*)\)\s*;', code):
            expression = match.group(1) or match.group(2)
            damage.update(decoded(literals[int(k)][0]) for k in re.findall(r'@(\d+)@', expression))
            damage.update(constants[k] for k in re.findall(r'\b(k\w+)\b', expression)
                          if k in constants)
    if not damage:
        fail("extraction/*.cpp: no reason of damage found")
    for name, code, literals in read_sources:
        texts += [(text, '%s:%d' % (name, line), text in damage)
                  for text, line, _ in joined(code, literals)]

    header = os.path.join(root, 'platform', 'platform.h')
    code, literals = read(header)
    own = []
    for match in re.finditer(r'\bconst char k\w+Text\[\]\s*=\s*(@\d+@)', code):
        own += joined(code, literals, match.span(1))
    if not own:
        fail("platform/platform.h: no k...Text reason found")
    texts += [(text, 'platform/platform.h:%d' % line, True) for text, line, _ in own]

    described = 0
    for path in sorted(glob.glob(os.path.join(root, 'platform', '*.cpp'))):
        code, literals = read(path)
        name = os.path.relpath(path, root)
        spans = body_of(code, 'describeError')
        described += len(spans)
        texts += [(text, '%s:%d' % (name, line), True)
                  for span in spans for text, line, _ in joined(code, literals, span)]
        if name.endswith('_main.cpp'):
            texts += [(text, '%s:%d' % (name, line), False)
                      for text, line, _ in joined(code, literals)]
        if name.endswith('_connection.cpp'):
            tls = [(text, '%s:%d' % (name, line), False)
                   for function in ('refuse', 'refuseStatus')
                   for span in call_spans(code, function)
                   for text, line, _ in joined(code, literals, span)]
            if not tls:
                fail("%s: no reason of TLS found: has refuse() been renamed?" % name)
            texts += tls
    if not described:
        fail("platform/*.cpp: no describeError found")
    return texts


CONVERSION = re.compile(r'%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|z|j|t)?[diouxXscp%]')


def form(text):
    """A printf format (or a plain string) as a pattern the page must hold:
    each conversion stands for one word of the page, a placeholder such as
    STORE or N (or for none, as %s may be empty), blanks for one blank.
    None for a text with no words to look for: no piece of it three
    characters long or more that holds a letter."""
    pieces = [re.sub(r'\s+', ' ', piece) for piece in CONVERSION.split(text)]
    if not any(len(p.strip()) >= 3 and re.search(r'[A-Za-z]', p) for p in pieces):
        return None
    pattern = r'\S*'.join(re.escape(p) for p in pieces)
    return re.sub(r'(\\\s)+', ' ', pattern).strip()


# --- The man page ----------------------------------------------------------

def plain(line):
    """A line of roff text as it reads: fonts, escapes and the zero-width
    characters taken out."""
    line = re.sub(r'\\f(\[[^]]*\]|\(..|.)', '', line)
    named = {'aq': "'", 'dq': '"', 'em': '--', 'en': '-', 'lq': '"', 'rq': '"',
             'mi': '-', 'hy': '-'}
    line = re.sub(r'\\\((..)', lambda m: named.get(m.group(1), ''), line)
    line = re.sub(r'\\\[(\w+)\]', lambda m: named.get(m.group(1), ''), line)
    line = line.replace('\\-', '-').replace('\\e', '\\').replace('\\ ', ' ')
    line = line.replace('\\~', ' ')
    line = re.sub(r'\\[%&|^c]', '', line)
    return line


def macro_words(arguments):
    """A macro's arguments as roff splits them: quoted ones with "" for a
    quote, the others at blanks."""
    words, i, n = [], 0, len(arguments)
    while i < n:
        if arguments[i].isspace():
            i += 1
        elif arguments[i] == '"':
            word, i = [], i + 1
            while i < n:
                if arguments.startswith('""', i):
                    word.append('"')
                    i += 2
                elif arguments[i] == '"':
                    i += 1
                    break
                else:
                    word.append(arguments[i])
                    i += 1
            words.append(''.join(word))
        else:
            end = i
            while end < n and not arguments[end].isspace():
                end += 1
            words.append(arguments[i:end])
            i = end
    return words


def diagnostics_text(page):
    """The DIAGNOSTICS section as it reads, its words joined by single
    blanks, and the tags of its items (the line after each .TP or .TQ)."""
    with open(page, encoding='utf-8') as f:
        lines = f.read().split('\n')
    starts = [k for k, line in enumerate(lines) if re.match(r'\.SH\s+"?DIAGNOSTICS"?\s*$', line)]
    if len(starts) != 1:
        fail("%s: %d DIAGNOSTICS sections" % (page, len(starts)))
    words, tags, tag_next = [], [], False
    for line in lines[starts[0] + 1:]:
        if line.startswith('.SH'):
            break
        if line.startswith(('.\\"', "'\\\"")):
            continue
        match = re.match(r"[.'](\w+)\s*(.*)$", line)
        if not match:
            text = plain(line)
        else:
            name, arguments = match.groups()
            if name in ('B', 'I', 'SM', 'SB'):
                text = ' '.join(plain(w) for w in macro_words(arguments))
            elif name in ('BI', 'IB', 'BR', 'RB', 'IR', 'RI'):
                text = ''.join(plain(w) for w in macro_words(arguments))
            elif name in ('TP', 'TQ', 'PP', 'LP', 'P', 'IP', 'RS', 'RE', 'nf', 'fi',
                          'ad', 'na', 'br', 'sp', 'SS', 'UR', 'UE', 'in'):
                # Breaks: they join nothing. SS and IP carry words of their own.
                if name in ('SS', 'IP') and arguments:
                    words.append(' '.join(plain(w) for w in macro_words(arguments)))
                tag_next = name in ('TP', 'TQ')
                continue
            else:
                fail("%s: DIAGNOSTICS uses .%s, which this test does not read" % (page, name))
        words.append(text)
        if tag_next:
            tags.append(' '.join(text.split()))
            tag_next = False
    return ' '.join(' '.join(words).split()), tags


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: diagnostics.py SOURCE_ROOT MAN_PAGE")
    root, page = sys.argv[1:]
    section, tags = diagnostics_text(page)
    missing, looked = [], 0
    for text, where, reason in printed_texts(root):
        pattern = form(text)
        if pattern is None:
            continue
        looked += 1
        shown = ' '.join(text.split())
        if not re.search(pattern, section):
            missing.append('%s: "%s"' % (where, shown))
        elif reason and shown not in tags:
            missing.append('%s: "%s", as an item of its own' % (where, shown))
    if looked == 0:
        fail("no text found in the sources")
    if missing:
        print("diagnostics: %s: DIAGNOSTICS lacks these texts of lines the command prints:"
              % page, file=sys.stderr)
        for entry in missing:
            print("  " + entry, file=sys.stderr)
        sys.exit(1)
    print("diagnostics: %s: DIAGNOSTICS holds all %d texts of the lines the command prints"
          % (page, looked))


if __name__ == '__main__':
    main()
