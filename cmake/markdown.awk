# Turns the documentation pages of docs/ (a plain subset of Markdown) into roff
# for the man page or into plain text for the Windows packages.
#   awk -v to=man|text -v platform=linux|windows -f markdown.awk page.md...
# The subset: "#", "##" and "###" headings; paragraphs; "- " and "1. " list
# items, their further lines indented; ``` code blocks; tables with a header row; `code`,
# **bold** and [text](target) inside lines. A line "<!-- linux -->" or
# "<!-- windows -->" starts what belongs to that platform alone and
# "<!-- end -->" ends it: the other platform's rendering leaves it out. Any
# other line starting with "<!--" is a comment and left out everywhere.
# Each page's "#" heading becomes a section of the man page (in capitals) or
# a title of the text; the text is wrapped at 76 columns.

BEGIN {
  if (to != "man" && to != "text") {
    print "markdown.awk: to must be man or text" > "/dev/stderr"
    exit 2
  }
  if (platform == "") platform = "linux"
  for (i = 1; i < 256; i++) ord[sprintf("%c", i)] = i
  width = 76
  # Plain replacements of the characters the pages use, for the text.
  ascii[8722] = "-"; ascii[215] = "x"; ascii[178] = "^2"; ascii[179] = "^3"
  ascii[8212] = "--"; ascii[8211] = "-"; ascii[8594] = "->"; ascii[8804] = "<="
  ascii[8805] = ">="; ascii[181] = "u"; ascii[176] = " degrees"; ascii[8230] = "..."
  ascii[8217] = "'"; ascii[8220] = "\""; ascii[8221] = "\""
  reset()
}

function reset() {
  para = ""; item = ""; in_code = 0; skipping = 0; table_rows = 0; in_key = 0
  key_body = 0
}

FNR == 1 && NR != 1 { flush(); reset() }

# Platform blocks and comments.
/^<!-- (linux|windows) -->$/ {
  flush()
  split($0, w, " ")
  if (w[2] != platform) skipping = 1
  next
}
/^<!-- end -->$/ { flush(); skipping = 0; next }
skipping { next }
!in_code && /^<!--/ { next }

in_code {
  if ($0 ~ /^```/) { in_code = 0; code_end(); next }
  code_line($0)
  next
}

/^```/ { flush(); in_code = 1; code_begin(); next }

/^[ \t]*$/ { flush(); next }

/^#+ / {
  flush()
  level = index($0, " ") - 1
  heading(level, substr($0, level + 2))
  next
}

/^\|/ {
  if (para != "" || item != "") flush()
  table_line($0)
  next
}

/^(- |[0-9]+\. )/ {
  flush()
  marker = substr($0, 1, index($0, " ") - 1)
  item = substr($0, length(marker) + 2)
  next
}

{
  if (table_rows) flush()
  line = $0
  sub(/^[ \t]+/, "", line)
  if (item != "") item = item " " line
  else para = (para == "" ? line : para " " line)
}

END { flush() }

# --- blocks ---------------------------------------------------------------

function flush() {
  if (para != "") { paragraph(para); para = "" }
  if (item != "") { list_item(item); item = "" }
  if (table_rows) { table_end(); table_rows = 0 }
}

function heading(level, title) {
  in_key = 0
  last = "heading"
  if (to == "man") {
    if (level == 1) print ".SH " toupper(plain(title))
    else if (level == 2) print ".SS " plain(title)
    else {
      print ".TP"
      print roff_line("\\fB" inline(title) "\\fR")
      in_key = 1
      key_body = 1
    }
    return
  }
  title = plain(title)
  if (level == 3) {
    print ""
    print title
    in_key = 1
    last = "key"
    return
  }
  print ""
  if (level == 1) print ""
  print title
  print underline(title, level == 1 ? "=" : "-")
}

function underline(title, c,   s, n) {
  s = ""
  n = length(text_chars(title))
  while (length(s) < n) s = s c
  return s
}

# In a "###" entry the man page indents with .RS; the first paragraph is the
# entry's own text.
function man_open(kind) {
  if (in_key && key_body && kind == "para") { key_body = 0; return 0 }
  key_body = 0
  if (in_key) { print ".RS"; return 1 }
  return 0
}

function man_close(opened) {
  if (opened) print ".RE"
}

function indent() { return in_key ? "    " : "" }

function paragraph(s,   opened) {
  if (to == "man") {
    opened = man_open("para")
    if (!opened && !in_key) print ".PP"
    else if (opened) print ".PP"
    print roff_line(inline(s))
    man_close(opened)
    return
  }
  if (last != "key") print ""
  wrap(inline(s), indent(), indent())
  last = "para"
}

function list_item(s,   opened) {
  if (to == "man") {
    opened = man_open("list")
    print (marker == "-" ? ".IP \\(bu 2" : ".IP " marker " 3")
    print roff_line(inline(s))
    man_close(opened)
    return
  }
  if (last != "item") print ""
  if (marker == "-") wrap(inline(s), indent() "- ", indent() "  ")
  else wrap(inline(s), indent() marker " ", indent() "   ")
  last = "item"
}

function code_begin(   opened) {
  if (to == "man") {
    code_opened = man_open("code")
    print ".PP"
    print ".RS 4"
    print ".nf"
    return
  }
  print ""
  last = "code"
}

function code_line(s) {
  if (to == "man") {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    print roff_line(utf8(s))
    return
  }
  print indent() "    " text_chars(s)
}

function code_end() {
  if (to == "man") {
    print ".fi"
    print ".RE"
    man_close(code_opened)
  }
}

function table_line(s,   n, i, cells) {
  sub(/^\|/, "", s)
  sub(/\|[ \t]*$/, "", s)
  n = split(s, cells, "|")
  for (i = 1; i <= n; i++) {
    sub(/^[ \t]+/, "", cells[i])
    sub(/[ \t]+$/, "", cells[i])
  }
  if (cells[1] ~ /^:?-+:?$/) return
  table_rows++
  if (table_rows == 1) {
    columns = n
    for (i = 1; i <= n; i++) header[i] = cells[i]
    if (to == "man") table_opened = man_open("table")
    return
  }
  if (to == "man") {
    print ".TP"
    print roff_line(inline(cells[1]))
    first_cell = 1
    for (i = 2; i <= n && i <= columns; i++) {
      if (cells[i] == "") continue
      if (!first_cell) print ".br"
      first_cell = 0
      print roff_line(inline(label(i) cells[i]))
    }
    return
  }
  print ""
  last = "table"
  wrap(inline(cells[1]), indent(), indent())
  for (i = 2; i <= n && i <= columns; i++)
    if (cells[i] != "") wrap(inline(label(i) cells[i]), indent() "    ", indent() "      ")
}

# A cell's column name in front of it; a table of two columns needs none.
function label(i) {
  if (columns == 2) return ""
  return to == "man" ? "**" header[i] ":** " : header[i] ": "
}

function table_end() {
  if (to == "man") man_close(table_opened)
}

# --- inside a line --------------------------------------------------------

# roff: the line's own text, never a request.
function roff_line(s) {
  if (s ~ /^[.']/) s = "\\&" s
  return s
}

# The marks inside a line, `code`, **bold** and [text](target): fonts for the
# man page; for the text the words alone, but a phrase of code keeps its
# backquotes, to show where it ends.
function inline(s,   out, i, c, j, k, code, bold, target) {
  out = ""; bold = 0
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "`" && (j = index(substr(s, i + 1), "`"))) {
      code = substr(s, i + 1, j - 1)
      if (to == "man") {
        gsub(/\\/, "\\e", code)
        gsub(/-/, "\\-", code)
        out = out "\\fB" code (bold ? "" : "\\fR")
      } else out = out (code ~ / / ? "`" code "`" : code)
      i += j
      continue
    }
    if (substr(s, i, 2) == "**") {
      bold = !bold
      if (to == "man") out = out (bold ? "\\fB" : "\\fR")
      i++
      continue
    }
    if (c == "[" && (k = link_end(s, i))) {
      target = link_target
      out = out inline(link_label)
      if (to == "text" && target ~ /^https?:/ && target != link_label) out = out " (" target ")"
      i = k
      continue
    }
    if (to == "man" && c == "\\") c = "\\e"
    out = out c
  }
  return to == "man" ? utf8(out) : text_chars(out)
}

# A link starting at i: its end, with link_label and link_target set; 0 when
# the bracket starts none.
function link_end(s, i,   rest, bracket, paren) {
  rest = substr(s, i + 1)
  bracket = index(rest, "](")
  if (!bracket) return 0
  paren = index(substr(rest, bracket + 2), ")")
  if (!paren) return 0
  link_label = substr(rest, 1, bracket - 1)
  link_target = substr(rest, bracket + 2, paren - 1)
  return i + bracket + 1 + paren
}

# A heading's words without their marks.
function plain(s,   saved) {
  saved = to
  to = "text"
  s = inline(s)
  to = saved
  if (to == "man") {
    gsub(/\\/, "\\e", s)
    s = utf8(s)
  }
  return s
}

# Characters beyond ASCII: groff's named glyphs for the man page, plain
# replacements for the text (or the character itself when there is none).
function utf8(s) { return decode(s, 1) }
function text_chars(s) { return decode(s, 0) }

function decode(s, roff,   out, i, b, n, cp, k, seq) {
  if (s !~ /[\200-\377]/) return s
  out = ""
  for (i = 1; i <= length(s); i++) {
    b = ord[substr(s, i, 1)]
    if (b < 128) { out = out substr(s, i, 1); continue }
    if (b >= 240) { n = 3; cp = b - 240 }
    else if (b >= 224) { n = 2; cp = b - 224 }
    else { n = 1; cp = b - 192 }
    seq = substr(s, i, n + 1)
    for (k = 1; k <= n; k++) cp = cp * 64 + (ord[substr(s, i + k, 1)] - 128)
    i += n
    if (roff) out = out sprintf("\\[u%04X]", cp)
    else out = out ((cp in ascii) ? ascii[cp] : seq)
  }
  return out
}

# --- text -------------------------------------------------------------------

function wrap(s, first, rest,   n, words, i, line, prefix) {
  n = split(s, words, " ")
  line = first
  prefix = first
  for (i = 1; i <= n; i++) {
    if (length(line) > length(prefix) && length(line) + 1 + length(words[i]) > width) {
      print line
      line = rest
      prefix = rest
    }
    line = (length(line) > length(prefix) ? line " " : line) words[i]
  }
  if (length(line) > length(prefix)) print line
}
