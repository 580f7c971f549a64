#!/usr/bin/env python3
"""Writes a program's bash and zsh completion and its man page.

Usage: gen-cli-docs.py --table FILE --root DIR --out DIR [--date YYYY-MM-DD]

FILE is what the program printed for --print-options: its option table as
tab-separated lines (docs/operating.md, "Shell completion and man pages"):

  program  NAME  VERSION  SUMMARY
  command  NAME  SUMMARY
  usage    COMMAND  LINE            (COMMAND "-": the program's own usage)
  option   COMMAND  LONG  SHORT  VALUE  FLAGS   ("-" where there is none)
  operand  COMMAND  NAMES           (its operands: "[FILE]", "C"; FILE: a file)
  section  TITLE  FILE  HEADING     (a man page section: FILE under the root,
                                    HEADING its heading, - the text before
                                    the first heading)

Writes NAME.bash (for bash-completion), _NAME (a zsh completion function)
and NAME.1 (man(7)) into the out folder. The date of the page is --date, or
SOURCE_DATE_EPOCH, or today. Exit status 0, 1 when a doc section is missing, 2
for a usage error.
"""
import datetime
import os
import re
import sys

# Values whose completion is a file name.
FILE_VALUES = {"FILE", "OUT", "DIR", "PATH"}


def usage_error(text):
    sys.stderr.write("gen-cli-docs: %s\n" % text)
    sys.exit(2)


def read_table(path):
    table = {"program": None, "commands": [], "usage": {}, "options": {}, "sections": [], "operands": {}}
    with open(path, encoding="utf-8") as f:
        for raw in f:
            fields = raw.rstrip("\n").split("\t")
            kind = fields[0]
            if kind == "program" and len(fields) >= 4:
                table["program"] = {"name": fields[1], "version": fields[2], "summary": fields[3]}
            elif kind == "command" and len(fields) >= 3:
                table["commands"].append((fields[1], fields[2]))
            elif kind == "usage" and len(fields) >= 3:
                table["usage"].setdefault(fields[1], []).append(fields[2])
            elif kind == "option" and len(fields) >= 6:
                opt = {"long": fields[2], "short": None if fields[3] == "-" else fields[3],
                       "value": None if fields[4] == "-" else fields[4], "repeatable": "repeatable" in fields[5]}
                table["options"].setdefault(fields[1], []).append(opt)
            elif kind == "operand" and len(fields) >= 3:
                table["operands"][fields[1]] = fields[2]
            elif kind == "section" and len(fields) >= 4:
                table["sections"].append((fields[1], fields[2], fields[3]))
    if table["program"] is None:
        usage_error("%s has no program line" % path)
    return table


def names(options):
    out = []
    for o in options:
        out.append(o["long"])
        if o["short"]:
            out.append(o["short"])
    return out


# --- bash ---

def bash(table):
    prog = table["program"]["name"]
    fn = "_" + re.sub(r"[^A-Za-z0-9_]", "_", prog)
    everything = [o for opts in table["options"].values() for o in opts]
    file_opts = sorted({n for o in everything if o["value"] in FILE_VALUES for n in names([o])})
    value_opts = sorted({n for o in everything if o["value"] and o["value"] not in FILE_VALUES for n in names([o])})
    glob = names(table["options"].get("-", []))
    lines = [
        "# bash completion for %s, generated from its option table (%s --print-options)." % (prog, prog),
        "%s() {" % fn,
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} opts",
    ]
    if file_opts:
        lines += ["    case $prev in",
                  "    %s)" % "|".join(file_opts),
                  "        COMPREPLY=($(compgen -f -- \"$cur\"))",
                  "        return ;;",
                  "    esac"]
    if value_opts:
        lines += ["    case $prev in",
                  "    %s)" % "|".join(value_opts),
                  "        COMPREPLY=()",
                  "        return ;;",
                  "    esac"]
    if table["commands"]:
        cmds = [c for c, _ in table["commands"]]
        lines += ["    if [ \"$COMP_CWORD\" -eq 1 ]; then",
                  "        COMPREPLY=($(compgen -W \"%s\" -- \"$cur\"))" % " ".join(cmds + glob),
                  "        return",
                  "    fi",
                  "    case ${COMP_WORDS[1]} in"]
        for c in cmds:
            lines.append("    %s) opts=\"%s\" ;;" % (c, " ".join(names(table["options"].get(c, [])) + ["--help"])))
        lines += ["    *) opts=\"\" ;;", "    esac"]
        # An operand that is a file: file names where no option is begun.
        takes_files = [c for c in cmds if "FILE" in table["operands"].get(c, "")]
        if takes_files:
            lines += ["    case ${COMP_WORDS[1]} in",
                      "    %s)" % "|".join(takes_files),
                      "        if [[ $cur != -* ]]; then",
                      "            COMPREPLY=($(compgen -f -- \"$cur\"))",
                      "            return",
                      "        fi ;;",
                      "    esac"]
    else:
        lines.append("    opts=\"%s\"" % " ".join(glob))
    lines += ["    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))",
              "}",
              "complete -F %s %s" % (fn, prog), ""]
    return "\n".join(lines)


# --- zsh ---

def zsh_quote(text):
    return text.replace("'", "'\\''")


def zsh_spec(o):
    desc = o["long"] + (" " + o["value"] if o["value"] else "")
    desc = desc.replace("[", "\\[").replace("]", "\\]").replace(":", "\\:")
    action = ""
    if o["value"]:
        action = ":%s:%s" % (o["value"].lower(), "_files" if o["value"] in FILE_VALUES else " ")
    rep = "*" if o["repeatable"] else ""
    specs = []
    for n in names([o]):
        specs.append("'%s%s[%s]%s'" % (rep, n, zsh_quote(desc), zsh_quote(action)))
    return specs


def zsh(table):
    prog = table["program"]["name"]
    fn = "_" + re.sub(r"[^A-Za-z0-9_]", "_", prog)
    lines = ["#compdef %s" % prog,
             "# zsh completion for %s, generated from its option table (%s --print-options)." % (prog, prog),
             "%s() {" % fn]
    glob = [s for o in table["options"].get("-", []) for s in zsh_spec(o)]
    if table["commands"]:
        lines.append("    local -a commands")
        lines.append("    commands=(")
        for c, summary in table["commands"]:
            lines.append("        '%s:%s'" % (c, zsh_quote(summary.replace(":", "\\:"))))
        lines.append("    )")
        lines += ["    if (( CURRENT == 2 )); then",
                  "        _describe -t commands command commands",
                  "        _arguments %s" % " ".join(glob) if glob else "        :",
                  "        return",
                  "    fi",
                  "    case ${words[2]} in"]
        for c, _ in table["commands"]:
            specs = [s for o in table["options"].get(c, []) for s in zsh_spec(o)] + ["'--help[its usage]'"]
            if "FILE" in table["operands"].get(c, ""):
                specs.append("'*:file:_files'")
            lines.append("    %s) _arguments -C %s ;;" % (c, " ".join(specs)))
        lines.append("    esac")
    else:
        lines.append("    _arguments %s" % " ".join(glob))
    lines += ["}", "%s \"$@\"" % fn, ""]
    return "\n".join(lines)


# --- man ---

def roff_text(text):
    """Inline markdown to roff: escapes, then code, bold, italics, links."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)
    parts = re.split(r"(`[^`]*`)", text)
    out = []
    for p in parts:
        if p.startswith("`") and p.endswith("`") and len(p) >= 2:
            out.append("\\fB" + p[1:-1].replace("-", "\\-") + "\\fR")
        else:
            p = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", p)
            p = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", r"\\fI\1\\fR", p)
            out.append(p)
    return "".join(out)


def roff_line(line):
    """A line of running text: no leading dot or quote, no blank line."""
    line = line.strip()
    if line.startswith(".") or line.startswith("'"):
        line = "\\&" + line
    return line


def wrap(text, width=78):
    """Running text as lines of at most width bytes (a longer word stays
    whole), none of them starting with a dot or a quote."""
    lines, line = [], ""
    for word in text.split():
        if line and len(line) + 1 + len(word) > width:
            lines.append(roff_line(line))
            line = word
        else:
            line = word if not line else line + " " + word
    if line:
        lines.append(roff_line(line))
    return lines


def roff_literal(line):
    line = line.replace("\\", "\\e").replace("-", "\\-")
    if line.startswith(".") or line.startswith("'"):
        line = "\\&" + line
    return line


def markdown_section(path, heading):
    """The lines under heading (any level) up to the next heading of the same
    or a higher level; the text before the first heading for heading "-"."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if heading == "-":
        body = []
        for line in lines[1:]:
            if line.startswith("#"):
                break
            body.append(line)
        return body
    for i, line in enumerate(lines):
        m = re.match(r"^(#+)\s+(.*)$", line)
        if m and m.group(2).strip() == heading:
            level = len(m.group(1))
            body = []
            for nxt in lines[i + 1:]:
                n = re.match(r"^(#+)\s", nxt)
                if n and len(n.group(1)) <= level:
                    break
                body.append(nxt)
            return body
    return None


def markdown_to_roff(lines):
    out = []
    para = []

    def flush():
        if para:
            out.append(".PP")
            out.extend(wrap(roff_text(" ".join(para))))
            para.clear()

    i = 0
    in_fence = False
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            flush()
            if not in_fence:
                out += [".PP", ".nf", ".RS 4"]
            else:
                out += [".RE", ".fi"]
            in_fence = not in_fence
            i += 1
            continue
        if in_fence:
            out.append(roff_literal(line))
            i += 1
            continue
        m = re.match(r"^(#+)\s+(.*)$", line)
        if m:
            flush()
            out.append(".SS " + roff_text(m.group(2).strip()).replace('"', ""))
        elif line.startswith("    ") and not para:
            block = []
            while i < len(lines) and (lines[i].startswith("    ") or lines[i].strip() == ""):
                block.append(lines[i][4:])
                i += 1
            while block and block[-1].strip() == "":
                block.pop()
            out += [".PP", ".nf", ".RS 4"] + [roff_literal(b) for b in block] + [".RE", ".fi"]
            continue
        elif line.startswith("|"):
            flush()
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
                if not all(re.match(r"^:?-+:?$", c) for c in cells if c):
                    rows.append(cells)
                i += 1
            for row in rows[1:]:
                tag = roff_text(row[0])
                rest = " \\(em ".join(roff_text(c) for c in row[1:] if c)
                if len(tag) > 72:
                    # Too long for a tag line: a paragraph, the rest indented.
                    out.append(".PP")
                    out.extend(wrap(tag))
                    if rest:
                        out += [".RS"] + wrap(rest) + [".RE"]
                    continue
                out.append(".TP")
                out.append(roff_line(tag))
                out.extend(wrap(rest) if rest else ["\\&"])
            continue
        elif re.match(r"^\s*[-*] ", line):
            flush()
            out.append(".IP \\(bu 2")
            item = [re.sub(r"^\s*[-*] ", "", line)]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and lines[i].strip() and \
                    not re.match(r"^\s*[-*] ", lines[i]):
                item.append(lines[i].strip())
                i += 1
            out.extend(wrap(roff_text(" ".join(item))))
            continue
        elif line.strip() == "":
            flush()
        else:
            para.append(line)
        i += 1
    flush()
    # A paragraph macro right after a section heading is redundant.
    cleaned = []
    for line in out:
        if line == ".PP" and cleaned and (cleaned[-1].startswith(".SH") or cleaned[-1].startswith(".SS") or
                                          cleaned[-1] == ".PP"):
            continue
        cleaned.append(line)
    return cleaned


def man(table, docs, date):
    p = table["program"]
    prog = p["name"]
    out = ['.TH %s 1 %s "rtz %s" "User Commands"' % (prog.upper(), date, p["version"]),
           ".SH NAME",
           "%s \\- %s" % (prog, roff_text(p["summary"])),
           ".SH SYNOPSIS",
           ".nf"]
    out += [roff_literal(l) for l in table["usage"].get("-", [prog])]
    out.append(".fi")
    missing = []
    sections = table["sections"]
    for title, doc, heading in sections:
        body = markdown_section(os.path.join(docs, doc), heading)
        if body is None:
            missing.append("%s: %s" % (doc, heading))
            continue
        roff = markdown_to_roff(body)
        if title == "-":
            out += roff
        else:
            out.append(".SH " + title.upper())
            out += [l for l in roff if l != ".PP"] if len(roff) > 0 and roff[0] == ".PP" and \
                roff.count(".PP") == 1 else roff
    if table["commands"]:
        out.append(".SH COMMANDS")
        for c, summary in table["commands"]:
            out += [".TP", ".B %s" % c] + wrap(roff_text(summary))
            usage = table["usage"].get(c, [])
            if usage:
                out += [".RS", ".PP", ".nf"] + [roff_literal(u) for u in usage] + [".fi", ".RE"]
    glob = table["options"].get("-", [])
    if glob:
        out.append(".SH OPTIONS")
        for o in glob:
            head = "\\fB%s\\fR" % o["long"].replace("-", "\\-")
            if o["short"]:
                head += ", \\fB%s\\fR" % o["short"].replace("-", "\\-")
            if o["value"]:
                head += " \\fI%s\\fR" % o["value"]
            out += [".TP", head, "may be given more than once" if o["repeatable"] else "\\&"]
    others = [q for q, _ in table["commands"]]
    out += [".SH SEE ALSO"]
    see = ", ".join("\\fB%s\\fR(1)" % s for s in ["rtz", "rtzc", "rtzbridge"] if s != prog)
    out.append(see)
    del others
    # Fix up: a .PP right after .SH is redundant (mandoc says so).
    cleaned = []
    for line in out:
        if line == ".PP" and cleaned and (cleaned[-1].startswith(".SH") or cleaned[-1].startswith(".SS")):
            continue
        cleaned.append(line)
    return "\n".join(cleaned) + "\n", missing


def main(argv):
    args = {"--date": None}
    i = 0
    while i < len(argv):
        if argv[i] in ("--table", "--root", "--out", "--date") and i + 1 < len(argv):
            args[argv[i]] = argv[i + 1]
            i += 2
        else:
            usage_error("unknown argument %s (usage: gen-cli-docs.py --table FILE --root DIR --out DIR)" % argv[i])
    for need in ("--table", "--root", "--out"):
        if need not in args:
            usage_error("%s is needed" % need)
    date = args["--date"]
    if date is None:
        epoch = os.environ.get("SOURCE_DATE_EPOCH")
        day = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc) if epoch else \
            datetime.datetime.now(datetime.timezone.utc)
        date = day.strftime("%Y-%m-%d")
    table = read_table(args["--table"])
    prog = table["program"]["name"]
    os.makedirs(args["--out"], exist_ok=True)
    page, missing = man(table, args["--root"], date)
    files = {prog + ".bash": bash(table), "_" + prog: zsh(table), prog + ".1": page}
    for name, text in files.items():
        with open(os.path.join(args["--out"], name), "w", encoding="utf-8") as f:
            f.write(text)
    for m in missing:
        sys.stderr.write("gen-cli-docs: %s: no such section in the docs\n" % m)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
