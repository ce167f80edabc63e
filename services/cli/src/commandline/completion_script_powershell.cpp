// The PowerShell argument completer for the native command.
#include "commandline/completion_script_texts.hpp"

namespace tarvane::commandline {

// Holds the PowerShell code that registers a completer block for the program, which rebuilds the
// line up to the cursor, runs it as a request and turns the answer into CompletionResult objects.
// What the block returns decides what the user sees: results are offered, the $nothing result
// keeps file names away, and an empty return lets PowerShell list files. An error gives $nothing,
// a file filter gives an empty return, and an answer without matches gives $nothing only if the
// no-file bit is set. The function bound to Tab then decides how descriptions and the trailing
// space are presented.
extern const std::string_view kPowershellCompletionTemplate =
    R"script(# powershell completion for @PROGPAD@ -*- shell-script -*-

function __@PROG@_trace {
    if ($env:BASH_COMP_DEBUG_FILE) {
        "$args" | Out-File -Append -Encoding utf8 -FilePath "$env:BASH_COMP_DEBUG_FILE"
    }
}

function __@PROG@_escape([string]$value, [string]$quote, [string]$close) {
    switch ($quote) {
        "'" { return "'" + $value.Replace("'", "''") + $close }
        '"' { return '"' + ($value -replace '([`"$])', '`$1') + $close }
    }
    # A back quote before white space and before the characters that PowerShell reads as syntax.
    $value -replace '(\s|[#@$;,''{}()"`|<>&])', '`$1'
}

[scriptblock]${__@IDENT@CompleterBlock} = {
    param($wordToComplete, $commandAst, $cursorPosition)

    $errorBit = @ERROR@
    $noSpaceBit = @NOSPACE@
    $noFileBit = @NOFILE@
    $extensionBit = @FILTEXT@
    $directoryBit = @FILTDIR@
    $keepOrderBit = @KEEPORDER@

    # The command line up to the cursor. The command ends at its last word: white space
    # between it and the cursor is put back, so that a new word is asked for.
    $line = "$commandAst"
    $end = $cursorPosition - $commandAst.Extent.StartOffset
    if ($end -lt $line.Length) {
        $line = $line.Substring(0, [Math]::Max($end, 0))
    } else {
        $line = $line.PadRight($end)
    }
    __@PROG@_trace ""
    __@PROG@_trace "========= starting completion logic =========="
    __@PROG@_trace "line: $line, word: $wordToComplete"

    $program, $arguments = $line.Split(" ", 2)
    $request = "& $program @REQUEST@ $arguments"

    # The word under the cursor as typed, and the line before it.
    $head = $line
    if ($line -notmatch "\s$") {
        $word = $commandAst.CommandElements |
            Where-Object { $_.Extent.StartOffset -lt $cursorPosition } | Select-Object -Last 1
        $head = $line.Substring(0, $word.Extent.StartOffset - $commandAst.Extent.StartOffset)
    }
    $typed = $line.Substring($head.Length)

    # An option given with "=": its value is completed, the option is put back in front.
    $optionPrefix = ""
    if ($wordToComplete -like "--*=*") {
        $at = $wordToComplete.IndexOf("=")
        $optionPrefix = $wordToComplete.Substring(0, $at + 1)
        $wordToComplete = $wordToComplete.Substring($at + 1)
    }

    # A word in quotes comes as its value between two quotes, closed even while the line
    # leaves it open: the request gets the value in closed quotes, the candidates are matched
    # with the value and written in the same quotes.
    $quote = ""
    if (-not $optionPrefix -and $wordToComplete -match "^(['""]).*\1$") {
        $quote = $wordToComplete.Substring(0, 1)
        $wordToComplete = $wordToComplete.Substring(1, $wordToComplete.Length - 2)
        $program, $arguments = ($head + "'" + $wordToComplete.Replace("'", "''") + "'").Split(" ", 2)
        $request = "& $program @REQUEST@ $arguments"
    }

    # The cursor after a space: ask for the completion of an empty word.
    if (-not $wordToComplete -and -not $optionPrefix -and -not $quote -and $line.EndsWith(" ")) {
        $legacy = $PSVersionTable.PSVersion -lt [version]"7.2.0" -or
            ($PSNativeCommandArgumentPassing -and $PSNativeCommandArgumentPassing -eq "Legacy")
        if ($legacy) {
            $request += ' `"`"'
        } else {
            $request += ' ""'
        }
    }
    __@PROG@_trace "request: $request"

    # The answer is UTF-8, whatever code page the console has: PowerShell decodes it with the
    # console's output encoding, which is set for the request and put back afterwards.
    $savedHelp = $env:@AHVAR@
    $savedEncoding = [Console]::OutputEncoding
    $answer = @()
    try {
        $env:@AHVAR@ = 0
        try {
            [Console]::OutputEncoding = [System.Text.UTF8Encoding]::new($false)
        } catch {
            __@PROG@_trace "the console's encoding cannot be set: $_"
        }
        # The program's standard error is dropped inside the command: redirecting the command
        # that runs it would let it through.
        $answer = @(Invoke-Expression -Command "$request 2>`$null")
    } catch {
        __@PROG@_trace "the request failed: $_"
    } finally {
        $env:@AHVAR@ = $savedHelp
        if (-not [Console]::OutputEncoding.Equals($savedEncoding)) {
            [Console]::OutputEncoding = $savedEncoding
        }
    }

    $directive = 0
    if ($answer.Count -gt 0 -and "$($answer[-1])".StartsWith(":")) {
        $parsed = 0
        if ([int]::TryParse("$($answer[-1])".Substring(1), [ref]$parsed)) {
            $directive = $parsed
        }
        if ($answer.Count -gt 1) {
            $answer = $answer[0..($answer.Count - 2)]
        } else {
            $answer = @()
        }
    }
    __@PROG@_trace "directive: $directive"

    # PowerShell lists file names when a completer gives nothing: the word as typed stands for
    # no candidate. Where there is no word, only an empty text leaves the line as it is, and a
    # result is made with none only by setting its text after it is made.
    if ($typed) {
        $nothing = [System.Management.Automation.CompletionResult]::new(
            $typed, $typed, "ParameterValue", $typed)
    } else {
        $nothing = [System.Management.Automation.CompletionResult]::new(
            " ", " ", "ParameterValue", " ")
        $text = [System.Management.Automation.CompletionResult].GetField(
            "_completionText", [System.Reflection.BindingFlags]"NonPublic, Instance")
        if ($text) {
            $text.SetValue($nothing, "")
        }
    }

    if ($directive -band $errorBit) {
        __@PROG@_trace "the program reported an error: no candidates"
        return $nothing
    }
    if (($directive -band $extensionBit) -or ($directive -band $directoryBit)) {
        __@PROG@_trace "file filters are not supported"
        return
    }

    $candidates = @($answer | Where-Object { "$_" -ne "" } | ForEach-Object {
        $value, $description = "$_".Split("`t", 2)
        [pscustomobject]@{ Name = $value; Description = "$description" }
    } | Where-Object { $_.Name.StartsWith($wordToComplete, [StringComparison]::Ordinal) })
    if (-not ($directive -band $keepOrderBit)) {
        $candidates = @($candidates | Sort-Object -Property Name)
    }

    if ($candidates.Count -eq 0) {
        if ($directive -band $noFileBit) {
            return $nothing
        }
        return
    }

    $space = " "
    $close = $quote
    if ($directive -band $noSpaceBit) {
        # The word goes on: a quote stays open.
        $space = ""
        $close = ""
    }
    $mode = (Get-PSReadLineKeyHandler | Where-Object { $_.Key -eq "Tab" }).Function
    switch ($mode) {
        "Complete" {
            if ($candidates.Count -eq 1) {
                $value = $optionPrefix + (__@PROG@_escape $candidates[0].Name $quote $close)
                return [System.Management.Automation.CompletionResult]::new(
                    $value + $space, $value, "ParameterValue", $value)
            }
            $longest = ($candidates | ForEach-Object { $_.Name.Length } |
                Measure-Object -Maximum).Maximum
            foreach ($candidate in $candidates) {
                $value = $optionPrefix + (__@PROG@_escape $candidate.Name $quote $close)
                $shown = $candidate.Name
                if ($candidate.Description) {
                    $shown = $candidate.Name.PadRight($longest) + "  (" + $candidate.Description + ")"
                }
                [System.Management.Automation.CompletionResult]::new(
                    $value, $shown, "ParameterValue", $shown)
            }
        }
        "MenuComplete" {
            foreach ($candidate in $candidates) {
                $value = $optionPrefix + (__@PROG@_escape $candidate.Name $quote $close)
                $tip = $candidate.Description
                if (-not $tip) {
                    $tip = " "
                }
                [System.Management.Automation.CompletionResult]::new(
                    $value + $space, $candidate.Name, "ParameterValue", $tip)
            }
        }
        default {
            # Cycling through the candidates: no descriptions and no added space.
            foreach ($candidate in $candidates) {
                $value = $optionPrefix + (__@PROG@_escape $candidate.Name $quote $close)
                [System.Management.Automation.CompletionResult]::new(
                    $value, $candidate.Name, "ParameterValue", $candidate.Name)
            }
        }
    }
}

Register-ArgumentCompleter -Native -CommandName "@PROG@" -ScriptBlock ${__@IDENT@CompleterBlock}
)script";

}  // namespace tarvane::commandline
