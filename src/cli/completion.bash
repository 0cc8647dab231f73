# bash completion of morvelt-cli: its commands, each command's options, and the tile layouts.
# Installed as ~/.local/share/bash-completion/completions/morvelt-cli (see the README).

_morvelt_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="create check verify add-level remove-level empty save edit export import move regen degen publish history undo redo help"
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
        return
    fi
    local command=${COMP_WORDS[1]} options=""
    case $command in
        help)
            ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
            return ;;
        create) options="--levels --from-tiles --layout" ;;
        verify) options="--parents --clean" ;;
        move) options="--with-down" ;;
        publish) options="--layout --link" ;;
        history) options="--clear --steps --bytes" ;;
    esac
    case $prev in
        --layout)
            mapfile -t COMPREPLY < <(compgen -W "xyz tms google dzi" -- "$cur")
            return ;;
        --levels | --steps | --bytes)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options --help" -- "$cur")
    else
        # Image folders, pictures, tile trees: names from the file system.
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -o filenames -F _morvelt_cli morvelt-cli
