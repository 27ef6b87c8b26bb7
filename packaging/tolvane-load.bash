# SPDX-License-Identifier: MIT
# Bash completion of tolvane-load: its options, the values of --overlap and --language (the
# built-in Chinese and the translations in the Language folder beside the module), and
# files. Plain bash: it needs nothing of the bash-completion package.

# The long options, as tolvane-load --help lists them.
_tolvane_load_options="--output --output-format --record-bytes --header --address-length
--no-image --sync --start --offset --length --end --fill --buffer --size --overlap --strict
--max-errors --check --language --module --crc --crc-at --crc-endian --verify --dump-at
--quiet --map --map-svg --info --json --help --version"

# The language names of the module that `tool` (the command being completed) uses: it says
# which module that is (--version), and its translations lie in the Language folder beside
# the module's folder, Language/NAME/TolvaneNAME.xml.
_tolvane_load_languages() {
    local tool=$1 module=$2 line path="" folder file name names=Chinese
    while IFS= read -r line; do
        case $line in "module "*) path=${line#module } ;; esac
    done < <("$tool" ${module:+"--module=$module"} --version 2>/dev/null)
    if [ -n "$path" ]; then
        path=$(readlink -f -- "$path" 2>/dev/null) || path=""
    fi
    if [ -n "$path" ]; then
        folder=${path%/*}
        folder=${folder%/*}/Language
        for file in "$folder"/*/Tolvane*.xml; do
            name=${file%/*}
            name=${name##*/}
            [ "$name" != Chinese ] && [ -f "$folder/$name/Tolvane$name.xml" ] &&
                [ "$file" = "$folder/$name/Tolvane$name.xml" ] && names+=" $name"
        done
    fi
    printf '%s\n' "$names"
}

# The long option that `word` names, whole or cut short as getopt_long takes it; the word
# itself when it names none or several.
_tolvane_load_option() {
    local word=$1 option found=""
    case $word in --?*) ;; *) printf '%s\n' "$word"; return ;; esac
    for option in $_tolvane_load_options; do
        [ "$option" = "$word" ] && { printf '%s\n' "$word"; return; }
    done
    for option in $_tolvane_load_options; do
        case $option in
            "$word"*) [ -n "$found" ] && { printf '%s\n' "$word"; return; }; found=$option ;;
        esac
    done
    printf '%s\n' "${found:-$word}"
}

_tolvane_load() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev="" i module=""
    COMPREPLY=()
    # Bash splits --option=value at the '=': the option is then the word before it.
    if [ "$cur" = "=" ]; then
        cur=""
        prev=${COMP_WORDS[COMP_CWORD - 1]}
    elif [ "$COMP_CWORD" -ge 2 ] && [ "${COMP_WORDS[COMP_CWORD - 1]}" = "=" ]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    elif [ "$COMP_CWORD" -ge 1 ]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
    fi
    # A --module given before the word: its languages are the ones that count.
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --module=*) module=${COMP_WORDS[i]#--module=} ;;
            *)
                if [ "$(_tolvane_load_option "${COMP_WORDS[i]}")" = --module ]; then
                    if [ "${COMP_WORDS[i + 1]}" = "=" ]; then
                        module=${COMP_WORDS[i + 2]}
                    else
                        module=${COMP_WORDS[i + 1]}
                    fi
                fi
                ;;
        esac
    done
    case $(_tolvane_load_option "$prev") in
        --language)
            local IFS=$' \t\n'
            # Any case matches, as tolvane-load takes it.
            local name lower=${cur,,}
            for name in $(_tolvane_load_languages "${COMP_WORDS[0]}" "$module"); do
                case ${name,,} in "$lower"*) COMPREPLY+=("$name") ;; esac
            done
            return
            ;;
        --overlap)
            mapfile -t COMPREPLY < <(compgen -W "error later" -- "$cur")
            return
            ;;
        -O | --output-format)
            mapfile -t COMPREPLY < <(compgen -W "binary ihex srec" -- "$cur")
            return
            ;;
        --address-length)
            mapfile -t COMPREPLY < <(compgen -W "2 3 4" -- "$cur")
            return
            ;;
        --crc)
            mapfile -t COMPREPLY < <(compgen -W "crc32 crc32-mpeg2 crc16-ccitt" -- "$cur")
            return
            ;;
        --crc-endian)
            mapfile -t COMPREPLY < <(compgen -W "little big" -- "$cur")
            return
            ;;
        -o | --output | --module | --verify | --map-svg)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --start | --offset | --length | --end | --fill | --buffer | --size | --max-errors | --crc-at | --dump-at | \
            --record-bytes | --header)
            return  # a number or a pattern: nothing to offer
            ;;
    esac
    case $cur in
        -*)
            mapfile -t COMPREPLY < <(compgen -W "$_tolvane_load_options -o -O -n -q -h" -- "$cur")
            ;;
        *)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
    esac
}

complete -F _tolvane_load tolvane-load
