// The fish completion rules: one request per completion attempt, shared by a sorted and an
// ordered rule.
#include "commandline/completion_script_texts.hpp"

namespace tarvane::commandline {

// Holds the fish code that asks the program for candidates and offers them through two rules with
// opposite order conditions, so at most one applies to an answer. Each rule's condition calls
// __@IDENT@_offers, which calls __@IDENT@_fetch; that function leaves the directive and the
// matching candidates in global variables, which the order test and the -a lists read afterwards.
// The -a texts are in single quotes so that fish expands the variable when it completes, not when
// the script is loaded. Rules already known for the program are loaded first and then erased,
// since loading them later would add them back.
extern const std::string_view kFishCompletionTemplate =
    R"script(# fish completion for @PROGPAD@ -*- shell-script -*-

function __@IDENT@_trace
    if test -n "$BASH_COMP_DEBUG_FILE"
        printf '%s\n' "$argv" >>"$BASH_COMP_DEBUG_FILE"
    end
end

# Whether fish parses the text as a complete command line. Where `commandline` cannot tell
# (before fish 3.4), a fish of its own checks it, so that its parse errors can be dropped.
if commandline --input : --is-valid 2>/dev/null
    function __@IDENT@_parses
        commandline --input "$argv[1]" --is-valid
    end
else
    function __@IDENT@_parses
        printf '%s' "$argv[1]" | command fish --no-execute 2>/dev/null
    end
end

# Runs the completion request for the command line up to the cursor and keeps its answer for
# the two rules below: the first of them to ask runs it, the second one reuses it.
function __@IDENT@_fetch
    set -l line (commandline -pc)
    if test "$line" = "$__@IDENT@_line"; and test "$__@IDENT@_uses" = 1
        set -g __@IDENT@_uses 2
        return
    end
    set -g __@IDENT@_line $line
    set -g __@IDENT@_uses 1

    __@IDENT@_trace "========= starting completion logic =========="
    # The word under the cursor as typed, and its value without quotes and escapes.
    set -l token (commandline -ct)
    set -l current (string unescape -- "$token")

    # A quote left open is closed for the request. A line that fish still cannot parse is not
    # asked about: eval would print its parse error on the terminal, whatever the redirection.
    set -l closed "$line"
    if not __@IDENT@_parses "$line"
        set closed ''
        if string match -q -r -- '["\']' "$token"
            for quote in '"' "'"
                if __@IDENT@_parses "$line$quote"
                    set closed "$line$quote"
                    break
                end
            end
        end
    end
    set -l lines
    if test -n "$closed"
        # The program as typed, the request name, then the rest of the line as typed.
        set -l request (string replace -r -- '^(\s*\S+)' '$1 @REQUEST@' "$closed")
        if test -z "$token"
            set request "$request''"
        end
        __@IDENT@_trace "request: $request"
        set lines (begin; set -lx @AHVAR@ 0; eval $request 2>/dev/null; end)
    else
        __@IDENT@_trace "the line cannot be parsed: no request"
    end
    while test (count $lines) -gt 0; and test -z "$lines[-1]"
        set -e lines[-1]
    end
    set -l directive 0
    if test (count $lines) -gt 0; and string match -q -- ':*' "$lines[-1]"
        set directive (string sub -s 2 -- "$lines[-1]")
        set -e lines[-1]
    end
    string match -q -r -- '^[0-9]+$' "$directive"; or set directive 0
    __@IDENT@_trace "directive: $directive"

    # The value being completed: for an option given with "=", the part after it.
    set -l prefix ''
    if string match -q -r -- '^-[^=]*=' "$current"
        set prefix (string replace -r -- '=.*' '=' "$current")
    end

    set -l matching
    for line in $lines
        set -l value (string split -m 1 \t -- "$line")[1]
        if string match -q -- "$current*" "$prefix$value"
            set -a matching "$prefix$line"
        end
    end

    if test (math "bitand($directive, @NOSPACE@)") -ne 0; and test (count $matching) -eq 1
        set -l value (string split -m 1 \t -- "$matching[1]")[1]
        if not string match -q -r -- '[@=/:.,]$' "$value"
            set -a matching "$value."
        end
    end

    set -g __@IDENT@_directive $directive
    set -g __@IDENT@_candidates $matching
end

# Whether candidates are offered (so that fish completes no file names), and in which order.
function __@IDENT@_offers
    __@IDENT@_fetch
    set -l directive $__@IDENT@_directive
    if test (math "bitand($directive, @ERROR@)") -ne 0
        __@IDENT@_trace "the program reported an error: file names"
        return 1
    end
    if test (math "bitand($directive, @FILTEXT@) + bitand($directive, @FILTDIR@)") -ne 0
        __@IDENT@_trace "file filters are not supported: file names"
        return 1
    end
    if test (count $__@IDENT@_candidates) -gt 0
        return 0
    end
    test (math "bitand($directive, @NOFILE@)") -ne 0
end

function __@IDENT@_keeps_order
    test (math "bitand($__@IDENT@_directive, @KEEPORDER@)") -ne 0
end

if type -q @PROG@
    # Let fish load the completions it knows for the program, so that they are replaced below.
    complete -C "@PROG@ " >/dev/null
end
complete -c @PROG@ -e

complete -c @PROG@ -f -n '__@IDENT@_offers; and not __@IDENT@_keeps_order' -a '$__@IDENT@_candidates'
complete -c @PROG@ -f -k -n '__@IDENT@_offers; and __@IDENT@_keeps_order' -a '$__@IDENT@_candidates'
)script";

}  // namespace tarvane::commandline
