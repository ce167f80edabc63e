// The zsh completion function, built on zsh's describing completer.
#include "commandline/completion_script_texts.hpp"

namespace tarvane::commandline {

// Holds the zsh code that requests candidates for the words up to the current one and passes them
// to zsh's own completion functions. The text starts directly after the opening parenthesis
// because compinit looks for #compdef on the first line of a file. The directive is split off
// first, and an error ends the function before any help is shown. File and directory filters go to
// _files, other candidates to _describe, and if none match, file names follow unless the no-file
// bit cleared wantFiles. When zsh autoloads the file, its body runs as the function itself, so the
// last lines must call the newly defined one.
extern const std::string_view kZshCompletionTemplate = R"script(#compdef @PROG@
compdef _@PROG@ @PROG@

# zsh completion for @PROGPAD@ -*- shell-script -*-

__@PROG@_trace() {
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        print -r -- "$*" >>"$BASH_COMP_DEBUG_FILE"
    fi
}

_@PROG@() {
    local -a typed=("${(@)words[1,CURRENT]}")
    local cur=${typed[-1]} request answer last line value directive=0
    local -a lines candidates values help

    __@PROG@_trace "========= starting completion logic =========="
    __@PROG@_trace "CURRENT: $CURRENT, words[*]: ${words[*]}"

    request="${typed[1]} @REQUEST@"
    for line in "${(@)typed[2,-2]}"; do
        request+=" $line"
    done
    # A quote left open in the word is closed for the request.
    local open='' i
    for (( i = 1; i <= ${#cur}; i++ )); do
        if [[ -z $open ]]; then
            if [[ ${cur[i]} == \\ ]]; then
                (( i++ ))
            elif [[ ${cur[i]} == [\"\'] ]]; then
                open=${cur[i]}
            fi
        elif [[ ${cur[i]} == "$open" ]]; then
            open=''
        elif [[ $open == \" && ${cur[i]} == \\ ]]; then
            (( i++ ))
        fi
    done
    if [[ -z $cur ]]; then
        request+=' ""'
    else
        request+=" $cur$open"
    fi
    __@PROG@_trace "request: $request"

    answer=$(eval "$request" 2>/dev/null)
    lines=("${(@f)answer}")
    last=${lines[-1]}
    if [[ $last == :* ]]; then
        directive=${last#:}
        lines[-1]=()
    fi
    [[ $directive == <-> ]] || directive=0
    __@PROG@_trace "directive: $directive"

    if (( directive & @ERROR@ )); then
        __@PROG@_trace "the program reported an error: no candidates"
        return 1
    fi

    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        if [[ $line == "@AHMARKER@"* ]]; then
            help+=("${line#"@AHMARKER@"}")
            continue
        fi
        values+=("${line%%$'\t'*}")
        # zsh's form: "value:description", with the colons of the line escaped.
        line=${line//:/\\:}
        candidates+=("${line/$'\t'/:}")
    done

    local wantFiles=1
    (( directive & @NOFILE@ )) && wantFiles=0
    for line in "${help[@]}"; do
        compadd -x "$line"
    done
    if (( ${#help} && (${#candidates} || wantFiles) )); then
        compadd -x "--"
    fi

    if (( directive & @FILTEXT@ )); then
        local -a globs=()
        for value in "${values[@]}"; do
            if [[ $value == \** ]]; then
                globs+=("$value")
            else
                globs+=("*.$value")
            fi
        done
        __@PROG@_trace "file patterns: ${globs[*]}"
        _files -g "${(j: :)globs}"
        return
    fi
    if (( directive & @FILTDIR@ )); then
        __@PROG@_trace "directories only, inside '${values[1]-}'"
        if [[ -n ${values[1]-} ]]; then
            _files -W "(${(q)values[1]})" -/
        else
            _files -/
        fi
        return
    fi

    # For an option given with "=", the option and the "=" stay in front of the value.
    if [[ $cur == -*=* ]]; then
        compset -P 1 '*='
    fi

    local -a order=() suffix=()
    (( directive & @KEEPORDER@ )) && order=(-V)
    (( directive & @NOSPACE@ )) && suffix=(-S '')
    if (( ${#candidates} )) && _describe "${order[@]}" "completions" candidates "${suffix[@]}"; then
        return 0
    fi
    if (( wantFiles )); then
        __@PROG@_trace "no candidate matched: file names"
        _files
        return
    fi
    return 1
}

# Sourced, the file only defines the function; zsh calls it when it completes.
if [[ ${funcstack[1]-} == _@PROG@ ]]; then
    _@PROG@ "$@"
fi
)script";

}  // namespace tarvane::commandline
