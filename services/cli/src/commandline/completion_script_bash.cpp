// The bash completion script: word splitting by the bash-completion package when it is loaded, a
// minimal substitute otherwise.
#include "commandline/completion_script_texts.hpp"

namespace tarvane::commandline {

// Holds the bash code that turns a Tab press into one run of the program and its answer into
// COMPREPLY. The registered function gathers the words up to the cursor, evaluates them as a
// request, takes the last line as the directive if it begins with ":", and separates help lines
// from candidates. The directive bits then either hand over to file or directory completion or let
// __@PROG@_offer fill COMPREPLY. The helpers return nothing: they set or read the caller's locals
// through bash's dynamic scoping, so words, cword, cur, unquoted, quote, quotedFrom, match,
// optionPrefix and kept must keep the same names on both sides.
extern const std::string_view kBashCompletionTemplate =
    R"script(# bash completion for @PROGPAD@ -*- shell-script -*-

__@PROG@_trace() {
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        printf '%s\n' "$*" >>"$BASH_COMP_DEBUG_FILE"
    fi
}

# Without the bash-completion package: joins the pieces that bash split at ":" and "=" back
# into the words as typed, and cuts the word under the cursor at the cursor.
__@PROG@_split_words() {
    local line=${COMP_LINE:0:COMP_POINT} pos=0 i piece spaced
    words=()
    for ((i = 0; i <= COMP_CWORD; i++)); do
        piece=${COMP_WORDS[i]}
        spaced=0
        while [[ ${line:pos:1} == [[:space:]] ]]; do
            ((pos++))
            spaced=1
        done
        if ((i > 0 && !spaced)); then
            words[${#words[@]} - 1]+=$piece
        else
            words+=("$piece")
        fi
        ((pos += ${#piece}))
    done
    if ((pos > ${#line})); then
        local last=${words[${#words[@]} - 1]}
        words[${#words[@]} - 1]=${last:0:${#last} - (pos - ${#line})}
    fi
    cword=$((${#words[@]} - 1))
    cur=${words[cword]}
}

# Prints the active-help lines below the prompt, then the prompt and the line again.
__@PROG@_show_help() {
    (($# == 0)) && return
    printf '\n'
    printf '%s\n' "$@"
    printf '%s%s' "${PS1@P}" "$COMP_LINE"
}

# Sets unquoted to the word without its quotes and backslashes (nothing is expanded), quote to
# the quote it leaves open, if any, and quotedFrom to the length of unquoted before that quote.
__@PROG@_dequote() {
    local word=$1 i c
    unquoted='' quote='' quotedFrom=0
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=''; else unquoted+=$c; fi
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote=''
            elif [[ $c == '\' && ${word:i+1:1} == [\"\\\$\`] ]]; then
                unquoted+=${word:i+1:1}
                ((i++))
            else
                unquoted+=$c
            fi
        elif [[ $c == [\"\'] ]]; then
            quote=$c
            quotedFrom=${#unquoted}
        elif [[ $c == '\' ]]; then
            unquoted+=${word:i+1:1}
            ((i++))
        else
            unquoted+=$c
        fi
    done
}

# Fills COMPREPLY with the values that begin with $match, with their descriptions when several
# remain and the completion type shows a list. Each value goes in as the word $optionPrefix +
# value, less the part $kept before the point from which bash replaces the word, written for
# the quote left open there, if any.
__@PROG@_offer() {
    local entry value desc i longest=0 width room
    local -a values=() descs=()
    for entry in "$@"; do
        value=${entry%%$'\t'*}
        [[ $value == "$match"* ]] || continue
        desc=""
        [[ $entry == *$'\t'* ]] && desc=${entry#*$'\t'}
        value=$optionPrefix$value
        value=${value#"$kept"}
        if [[ $quote == '"' ]]; then
            value=${value//\\/\\\\}
            value=${value//\"/\\\"}
            value=${value//\$/\\\$}
            value=${value//\`/\\\`}
        elif [[ $quote == "'" ]]; then
            value=${value//\'/\'\\\'\'}
        else
            printf -v value '%q' "$value"
        fi
        values+=("$value")
        descs+=("$desc")
        ((${#value} > longest)) && longest=${#value}
    done

    if ((${#values[@]} <= 1)) || [[ ${COMP_TYPE-} == 37 || ${COMP_TYPE-} == 42 ]]; then
        COMPREPLY=("${values[@]}")
        return
    fi

    width=${COLUMNS:-80}
    COMPREPLY=()
    for i in "${!values[@]}"; do
        value=${values[i]}
        desc=${descs[i]}
        if [[ -z $desc ]]; then
            COMPREPLY+=("$value")
            continue
        fi
        room=$((width - longest - 4))
        if ((room >= 9)); then
            printf -v value '%-*s' "$longest" "$value"
        else
            room=$((width - ${#value} - 4))
        fi
        if ((room <= 0)); then
            COMPREPLY+=("$value")
            continue
        fi
        if ((${#desc} > room)); then
            desc="${desc:0:room-1}…"
        fi
        COMPREPLY+=("$value  ($desc)")
    done
}

__@PROG@_complete() {
    local cur words=() cword
    COMPREPLY=()
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
        words=("${words[@]:0:cword}" "$cur")
    else
        __@PROG@_split_words
    fi
    __@PROG@_trace "========= starting completion logic =========="
    __@PROG@_trace "cur is '$cur', words[*] is '${words[*]}', cword is $cword"

    local request="${words[0]} @REQUEST@" w
    for w in "${words[@]:1:cword-1}"; do
        request+=" $w"
    done
    # A quote left open in the word is closed for the request.
    local unquoted quote quotedFrom
    __@PROG@_dequote "$cur"
    if [[ -z $cur ]]; then
        request+=' ""'
    else
        request+=" $cur$quote"
    fi
    __@PROG@_trace "request: $request"

    local answer directive=0 last
    answer=$(eval "$request" 2>/dev/null)
    last=${answer##*$'\n'}
    if [[ $last == :* ]]; then
        directive=${last:1}
        if [[ $answer == *$'\n'* ]]; then
            answer=${answer%$'\n'*}
        else
            answer=""
        fi
    fi
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    __@PROG@_trace "directive: $directive"

    local -a lines=() candidates=() help=()
    local line
    [[ -n $answer ]] && mapfile -t lines <<<"$answer"
    for line in "${lines[@]}"; do
        if [[ $line == "@AHMARKER@"* ]]; then
            help+=("${line#"@AHMARKER@"}")
        else
            candidates+=("$line")
        fi
    done

    if ((directive & @ERROR@)); then
        __@PROG@_trace "the program reported an error: no candidates"
        return
    fi
    if ((directive & @NOSPACE@)); then
        compopt -o nospace 2>/dev/null
    fi
    if ((directive & @NOFILE@)); then
        compopt +o default 2>/dev/null
    fi
    if ((directive & @KEEPORDER@)); then
        compopt -o nosort 2>/dev/null
    fi

    # Active help: always in the listing modes, on the second Tab only for normal completion.
    if ((${#help[@]} > 0)) && [[ ${COMP_TYPE-} != 9 ]]; then
        __@PROG@_show_help "${help[@]}"
    fi

    local -a values=()
    for line in "${candidates[@]}"; do
        values+=("${line%%$'\t'*}")
    done

    if ((directive & @FILTEXT@)); then
        local filter
        filter=$(IFS='|' && printf '%s' "${values[*]}")
        __@PROG@_trace "file extensions: $filter"
        if declare -F _filedir >/dev/null 2>&1; then
            _filedir "$filter"
        else
            local restore
            restore=$(shopt -p extglob)
            shopt -s extglob
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -X "!*.@($filter)" -- "$cur"; compgen -d -- "$cur")
            eval "$restore"
        fi
        return
    fi
    if ((directive & @FILTDIR@)); then
        __@PROG@_trace "directories only, inside '${values[0]-}'"
        if [[ -n ${values[0]-} ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(cd -- "${values[0]}" 2>/dev/null && compgen -d -- "$cur")
        elif declare -F _filedir >/dev/null 2>&1; then
            _filedir -d
        else
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        fi
        return
    fi

    # For an option given with "=", the candidates are values for the part after "=".
    local match=$unquoted optionPrefix=''
    if [[ $match == -*=* ]]; then
        optionPrefix=${match%%=*}=
        match=${match#*=}
    fi
    # bash replaces the part of the word after an open quote, else after its last "=" or ":"
    # (when they break words).
    local kept=${unquoted:0:quotedFrom}
    if [[ -z $quote ]]; then
        local rest=$unquoted
        [[ $COMP_WORDBREAKS == *=* ]] && rest=${rest##*=}
        [[ $COMP_WORDBREAKS == *:* ]] && rest=${rest##*:}
        kept=${unquoted:0:${#unquoted}-${#rest}}
    fi
    __@PROG@_offer "${candidates[@]}"
}

if type compopt >/dev/null 2>&1; then
    complete -o default -F __@PROG@_complete @PROG@
else
    complete -o default -o nospace -F __@PROG@_complete @PROG@
fi
)script";

}  // namespace tarvane::commandline
