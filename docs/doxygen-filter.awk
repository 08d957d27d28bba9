# Reads a public header as Doxygen input: the headers keep the house style of plain // comments,
# and this filter says which of them document what.
#
# - The opening comment block describes the file and, when it begins "CName:", that class.
# - A comment block directly above code documents it. The declarations right below it that
#   share its first declaration's leading word (MCapsPlaySet, MCapsStopSet; m_Caps, m_Speed;
#   SetData0, SetData1), or that word after a Get, Set, Is or Has (SetTimeSource,
#   GetTimeSource), form a member group, which the comment documents each of.
# - A section heading ("// ---- Time source ----") stays a plain comment.
# - A comment after code on the same line documents that line's declaration.
# - Copying (the copy constructor and assignment) groups only with copying, and a destructor
#   with nothing; undocumented copying gets a plain line.
# - Every exported class allocates through its own operator new and delete on the library's
#   heap; the pair is documented once, here.
# - An X-macro list (#define NAME(...) ... then #include "list.inc") is expanded here, each
#   entry documented from the list's own columns.
# Everything else passes unchanged. A header that carries its own Doxygen comments (///, /**)
# is read as it is.

function flush_comment() {
    for (i = 1; i <= pending; i++) {
        print comment[i]
    }
    pending = 0
}

function trailing(line,    code, text) {
    # "code  // text" becomes "code  ///< text"; full-line comments never reach here. The
    # two short forms of the headers read as sentences: "slot N" and a command's wire bytes.
    if (!match(line, /[;{,)][ \t]+\/\/ /)) {
        return line
    }
    code = substr(line, 1, RSTART + RLENGTH - 4)
    text = substr(line, RSTART + RLENGTH)
    if (text ~ /^(slot )?[0-9]+$/) {
        sub(/^slot /, "", text)
        text = "Virtual slot " text ", an order every derived class keeps."
    } else if (text ~ /^[0-9A-F][0-9A-F]( [0-9A-F][0-9A-F])+$/) {
        text = "Command block `" text "`."
    }
    return code "///< " text
}

# The leading word of the name a declaration line declares: "Get" of GetSpeed, "m_" of
# m_Speed, "MCAPS_" of MCAPS_PLAY, "operator" of operator+; "enum" for enumerations.
function leading_word(line,    name) {
    if (line ~ /^[ \t]*enum /) {
        return "enum"
    }
    name = line
    sub(/\/\/.*/, "", name)
    if (index(name, "(")) {
        name = substr(name, 1, index(name, "(") - 1)
    } else {
        sub(/[[=;].*/, "", name)
    }
    sub(/[ \t]+$/, "", name)
    if (name ~ /operator/) {
        return "operator"
    }
    sub(/.*[ \t*&]/, "", name)
    match(name, /^[A-Z]*[a-z0-9]*_?/)
    return substr(name, 1, RLENGTH)
}

# The leading word after a Get, Set, Is or Has: "Time" of SetTimeSource and GetTimeSource.
function subject_word(line,    word) {
    word = leading_word(line)
    if (word ~ /^(Get|Set|Is|Has)$/) {
        return leading_word(substr(line, index(line, word) + length(word)) "(")
    }
    return word
}

function copying(line) {
    return line ~ /operator=\(const [A-Za-z_0-9]+& other\)/ ||
           line ~ /^[ \t]*(MACHCTL_[A-Z_]+ )?C[A-Za-z0-9_]+\((const )?C[A-Za-z0-9_]+& other\);/
}

function expand_list(path, macro,    entry, fields) {
    while ((getline entry < path) > 0) {
        if (entry ~ "^" macro "\\(") {
            sub("^" macro "\\(", "", entry)
            sub(/\)[ \t]*$/, "", entry)
            split(entry, fields, /,[ \t]*/)
            printf "    /// Status byte %s, bit %s: the byte ANDed with 0x%02X (0 when clear).\n",
                fields[2], fields[3], 2 ^ fields[3]
            printf "    unsigned char %s();\n", fields[1]
        }
    }
    close(path)
}

BEGIN {
    in_header = 1; pending = 0; group = 0
    while ((getline probe < ARGV[1]) > 0) {
        if (probe ~ /^[ \t]*(\/\/\/|\/\*\*)/) {
            own_comments = 1
            break
        }
    }
    close(ARGV[1])
}

own_comments { print; next }

{
    line = $0
    if (in_header) {
        if (line ~ /^\/\//) {
            sub(/^\/\//, "///", line)
            opening[++opening_lines] = line
            next
        }
        in_header = 0
        print "/** @file */"
        if (opening[1] ~ /^\/\/\/ C[A-Za-z0-9_]+:/) {
            split(opening[1], words, /[ :]/)
            print "/// @class " words[2]
        } else {
            print "/// @file"
        }
        for (i = 1; i <= opening_lines; i++) print opening[i]
    }
    if (line ~ /^[ \t]*\/\/ clang-format/) {
        print line
        next
    }
    if (line ~ /^[ \t]*\/\/ -+ .* -+$/) {
        print line
        next
    }
    if (line ~ /^[ \t]*\/\//) {
        if (group) { group = 0; print "/**@}*/" }
        raw[++pending] = line
        sub(/\/\//, "///", line)
        comment[pending] = line
        next
    }
    if (line ~ /^#define [A-Z_0-9]+\(/) {
        x_macro = substr(line, 9, index(line, "(") - 9)
        flush_comment()
        next
    }
    if (x_macro != "" && line ~ /^#include ".*\.inc"/) {
        split(line, quoted, "\"")
        expand_list(source_root "/" quoted[2], x_macro)
        next
    }
    if (x_macro != "" && line ~ "^#undef " x_macro) {
        x_macro = ""
        next
    }
    if (pending && line ~ /^#if/) {
        # A comment above a platform-dependent declaration documents whichever is seen.
        flush_comment()
    }
    if (pending) {
        if (line ~ /^[ \t]*$/ || line ~ /^#/) {
            # A comment that stands apart from the code documents nothing.
            for (i = 1; i <= pending; i++) print raw[i]
            pending = 0
        } else {
            flush_comment()
            if (line !~ /^[ \t]*(public|protected|private):/ && line !~ /{[ \t]*$/ &&
                line !~ /~/) {
                print "/**@{*/"
                group = 1
                group_copies = copying(line)
                group_word = leading_word(line)
                group_subject = subject_word(line)
                continues = 0
            }
            documented = 1
        }
    }
    if (group && !continues &&
        (line ~ /^[ \t]*$/ || line ~ /^[ \t]*(public|protected|private):/ ||
         line ~ /^[ \t]*}/ || line ~ /~/ || copying(line) != group_copies ||
         (!group_copies && leading_word(line) != group_word &&
          subject_word(line) != group_subject))) {
        print "/**@}*/"
        group = 0
    }
    # A declaration that does not end on this line goes on in the next.
    code_part = line
    sub(/[ \t]*\/\/.*/, "", code_part)
    continues = code_part !~ /[;{}:][ \t]*$/ && code_part !~ /^[ \t]*$/
    if (!group && !documented && copying(line) && line !~ /\/\//) {
        print (line ~ /operator=/) ? "    /// Assigns a copy of the other object." \
                                   : "    /// A copy of the other object."
    }
    documented = 0
    if (line ~ /^[ \t]*static void\* operator new\(std::size_t [a-z]+\) noexcept;/) {
        print "    /// Allocates from the library's own heap: null when it is exhausted, never a throw."
    } else if (line ~ /^[ \t]*static void operator delete\(void\* [a-z]+\) noexcept;/) {
        print "    /// Returns the block to the library's own heap."
    }
    print trailing(line)
}

END { if (group) print "/**@}*/" }
