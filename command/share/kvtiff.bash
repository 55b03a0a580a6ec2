# Bash completion for kvtiff: the command, then its options and their
# values, and file names for FILE, -o and --plugin.
_kvtiff() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="info render export resource sample"
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return
  fi
  local common="--plugin --quiet -q --verbose -v --help"
  local options
  case ${COMP_WORDS[1]} in
    info) options="--sequence --start-number --json --strips --fps --convert" ;;
    render)
      options="--sequence --start-number --frame --time --fps --size --output -o --overwrite -y
               --png-compression --orientation --convert"
      ;;
    export)
      options="--sequence --start-number --fps --size --output -o --overwrite -y --frames
               --part --output-start --jobs -j --progress --chroma --png-compression --orientation
               --follow --numbers --even --ffmpeg --codec --ffmpeg-args --convert
               --keep-going"
      ;;
    resource)
      mapfile -t COMPREPLY < <(compgen -W "TYPE XREF XRFF DRVS" -- "$cur")
      return
      ;;
    sample)
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$common --overwrite -y" -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      fi
      return
      ;;
    *) return ;;
  esac
  case $prev in
    --chroma)
      mapfile -t COMPREPLY < <(compgen -W "420 444" -- "$cur")
      return
      ;;
    --progress)
      mapfile -t COMPREPLY < <(compgen -W "auto always never" -- "$cur")
      return
      ;;
    --png-compression)
      mapfile -t COMPREPLY < <(compgen -W "fast default small" -- "$cur")
      return
      ;;
    --orientation)
      mapfile -t COMPREPLY < <(compgen -W "auto stored" -- "$cur")
      return
      ;;
    --convert)
      mapfile -t COMPREPLY < <(compgen -W "auto never" -- "$cur")
      return
      ;;
    --fps)
      mapfile -t COMPREPLY < <(compgen -W "24 25 30 50 60 24000/1001 30000/1001" -- "$cur")
      return
      ;;
    --numbers)
      mapfile -t COMPREPLY < <(compgen -W "clip file" -- "$cur")
      return
      ;;
    --even)
      mapfile -t COMPREPLY < <(compgen -W "pad crop" -- "$cur")
      return
      ;;
    --codec)
      mapfile -t COMPREPLY < <(compgen -W "libx264 libx265 libvpx-vp9 libaom-av1 ffv1 prores_ks" -- "$cur")
      return
      ;;
    --output | -o | --plugin | --ffmpeg)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --start-number | --frame | --time | --size | --frames | --part | --output-start | --jobs | -j | --ffmpeg-args)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options $common" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -o filenames -F _kvtiff kvtiff
