#!/usr/bin/env bash
# Draws the placeholder pictures that a table lists, beside the table (or under --out DIR):
#
#   bash scripts/make-placeholder-art.sh [--out DIR] TABLE
#
# One picture a line, fields separated by '|', blanks around them ignored; a line starting with
# '#' is a comment:
#
#   path | width | height | kind | fill | label | options
#
#   kind     png, ico or gif
#   fill     the background colour (#RRGGBB)
#   label    text drawn centred in white (may be empty; Chinese is drawn in Noto Sans CJK SC)
#   options  png: band=ROWS:#RRGGBB (the lower ROWS rows in that colour; the label is centred
#                 in the rows above) ink=#RRGGBB (label colour) pt=N (label point size)
#                 mark=cross|tick|text (the cross, tick or label drawn in the fill colour on a
#                 transparent background instead of a filled rectangle); the same for the faces
#                 of check boxes and radio buttons, mark=box|boxtick|boxdash (an empty box, with
#                 a tick, with a bar) and mark=ring|ringdot (an empty ring, with a dot), and of
#                 the sound button, mark=speaker|speakermute (a speaker with waves, with a cross)
#            ico: sizes=16,32,48 (the sizes in the file; default: the width alone)
#            gif: frames=N delay=CS (hundredths of a second) disposal=none|asis|background|
#                 previous loop=forever|none|COUNT colors=N (colour-table size, at most 256)
#                 shade=on (red and green ramps over the fill, so that the pictures have
#                 colours enough to fill a colour table of N)
#
# A GIF frame draws a white square that walks along the bottom edge, so that the animation
# shows. The output is the same bytes on every run: no time chunks, no comments.
set -euo pipefail

out=
if [ "${1:-}" = "--out" ]; then
    out=$2
    shift 2
fi
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
    echo "usage: make-placeholder-art.sh [--out DIR] TABLE" >&2
    exit 2
fi
table=$1
[ -n "$out" ] || out=$(dirname "$table")

font=$(fc-match -f '%{file}' 'Noto Sans CJK SC')
work=$(mktemp -d /tmp/zorvaartXXXXXX)
trap 'rm -rf "$work"' EXIT

# PNG writing without anything that changes from run to run.
png_defs=(-define png:exclude-chunks=date,time,tIME,zTXt,tEXt,iTXt +set date:create
          +set date:modify)

trim() {
    local s=$1
    s=${s#"${s%%[![:space:]]*}"}
    s=${s%"${s##*[![:space:]]}"}
    printf '%s' "$s"
}

# draw W H FILL LABEL OUT [FRAME FRAMES [OPTIONS]]
draw() {
    local w=$1 h=$2 fill=$3 label=$4 file=$5 frame=${6:-} frames=${7:-} opts=${8:-}
    local band mark ink pt upper=$h
    band=$(option "$opts" band "")
    mark=$(option "$opts" mark "")
    ink=$(option "$opts" ink white)
    pt=$(option "$opts" pt "")
    local args=(-size "${w}x${h}" "xc:$fill")
    if [ -n "$mark" ]; then
        args=(-size "${w}x${h}" xc:none -alpha set)
    fi
    if [ -n "$band" ]; then
        local rows=${band%%:*} colour=${band#*:}
        upper=$(( h - rows ))
        args+=(-fill "$colour" -draw "rectangle 0,$upper $((w - 1)),$((h - 1))")
    fi
    case "$mark" in
        cross)
            args+=(-stroke "$fill" -strokewidth "$(( w > 12 ? 2 : 1 ))"
                   -draw "line 1,1 $((w - 2)),$((h - 2))" -draw "line $((w - 2)),1 1,$((h - 2))"
                   +stroke)
            ;;
        tick)
            args+=(-stroke "$fill" -strokewidth 2 -fill none
                   -draw "polyline $((w / 6)),$((h / 2)) $((w * 5 / 12)),$((h * 3 / 4))
                          $((w * 5 / 6)),$((h / 4))"
                   +stroke)
            ;;
        text) ink=$fill ;;
        box | boxtick | boxdash)
            args+=(-stroke "$fill" -strokewidth 1 -fill none
                   -draw "rectangle 1,1 $((w - 2)),$((h - 2))")
            case "$mark" in
                boxtick)
                    args+=(-strokewidth 2
                           -draw "polyline $((w / 4)),$((h / 2)) $((w * 7 / 16)),$((h * 11 / 16))
                                  $((w * 3 / 4)),$((h * 5 / 16))")
                    ;;
                boxdash)
                    args+=(-fill "$fill" -draw "rectangle $((w / 4)),$((h / 2 - 1))
                                               $((w * 3 / 4 - 1)),$((h / 2))")
                    ;;
            esac
            args+=(+stroke)
            ;;
        ring | ringdot)
            local cx=$(( w / 2 )) cy=$(( h / 2 ))
            args+=(-stroke "$fill" -strokewidth 1 -fill none
                   -draw "circle $cx,$cy $cx,$(( cy > 1 ? 1 : 0 ))")
            if [ "$mark" = ringdot ]; then
                args+=(-fill "$fill" -draw "circle $cx,$cy $cx,$(( cy - h / 5 ))")
            fi
            args+=(+stroke)
            ;;
        speaker | speakermute)
            # The speaker in the left half; waves or a cross in the right half.
            args+=(-fill "$fill" -stroke none
                   -draw "polygon $((w / 8)),$((h * 3 / 8)) $((w / 4)),$((h * 3 / 8))
                          $((w / 2)),$((h / 6)) $((w / 2)),$((h * 5 / 6))
                          $((w / 4)),$((h * 5 / 8)) $((w / 8)),$((h * 5 / 8))"
                   -stroke "$fill" -strokewidth 2 -fill none)
            if [ "$mark" = speaker ]; then
                args+=(-draw "arc $((w * 3 / 8)),$((h * 5 / 16)) $((w * 11 / 16)),$((h * 11 / 16)) -60,60"
                       -draw "arc $((w * 3 / 8)),$((h / 6)) $((w * 7 / 8)),$((h * 5 / 6)) -60,60")
            else
                args+=(-draw "line $((w * 5 / 8)),$((h * 3 / 8)) $((w * 7 / 8)),$((h * 5 / 8))"
                       -draw "line $((w * 7 / 8)),$((h * 3 / 8)) $((w * 5 / 8)),$((h * 5 / 8))")
            fi
            args+=(+stroke)
            ;;
    esac
    if [ -n "$label" ]; then
        [ -n "$pt" ] || pt=$(( upper * 2 / 5 ))
        [ "$pt" -ge 6 ] || pt=6
        # Centred in the rows above the band: the centre moves up by half the band.
        args+=(-font "$font" -pointsize "$pt" -fill "$ink" -gravity center
               -annotate "+0-$(( (h - upper) / 2 ))" "$label")
    fi
    if [ -n "$frame" ] && [ "$(option "$opts" shade off)" = on ]; then
        args+=(-channel R -fx "u*0.7+0.3*i/w" -channel G -fx "u*0.7+0.3*j/h" +channel)
    fi
    if [ -n "$frame" ]; then
        local side=$(( h / 5 ))
        [ "$side" -ge 1 ] || side=1
        local x=$(( (w - side) * frame / (frames > 1 ? frames - 1 : 1) ))
        args+=(-gravity northwest -fill white
               -draw "rectangle $x,$((h - side)) $((x + side - 1)),$((h - 1))")
    fi
    convert "${args[@]}" -strip -depth 8 "${png_defs[@]}" "$file"
}

option() {
    local opts=$1 key=$2 default=$3 word
    for word in $opts; do
        if [ "${word%%=*}" = "$key" ]; then
            printf '%s' "${word#*=}"
            return
        fi
    done
    printf '%s' "$default"
}

line_no=0
while IFS= read -r line || [ -n "$line" ]; do
    line_no=$((line_no + 1))
    trimmed=$(trim "$line")
    [ -n "$trimmed" ] && [ "${trimmed:0:1}" != "#" ] || continue
    IFS='|' read -r path w h kind fill label opts <<<"$line"
    path=$(trim "$path"); w=$(trim "$w"); h=$(trim "$h"); kind=$(trim "$kind")
    fill=$(trim "$fill"); label=$(trim "${label:-}"); opts=$(trim "${opts:-}")
    if ! [[ "$w" =~ ^[0-9]+$ && "$h" =~ ^[0-9]+$ && "$fill" =~ ^#[0-9A-Fa-f]{6}$ ]] ||
        [ -z "$path" ] || [ "$w" -eq 0 ] || [ "$h" -eq 0 ]; then
        echo "make-placeholder-art: $table:$line_no: bad line" >&2
        exit 1
    fi
    target="$out/$path"
    mkdir -p "$(dirname "$target")"
    case "$kind" in
        png)
            band=$(option "$opts" band "")
            mark=$(option "$opts" mark "")
            ink=$(option "$opts" ink "#FFFFFF")
            pt=$(option "$opts" pt 6)
            if { [ -n "$band" ] && ! [[ "$band" =~ ^[0-9]+:#[0-9A-Fa-f]{6}$ ]]; } ||
                ! [[ "$mark" =~ ^(|cross|tick|text|box|boxtick|boxdash|ring|ringdot|speaker|speakermute)$ && "$ink" =~ ^#[0-9A-Fa-f]{6}$ &&
                     "$pt" =~ ^[0-9]+$ ]] || { [ -n "$band" ] && [ "${band%%:*}" -ge "$h" ]; }; then
                echo "make-placeholder-art: $table:$line_no: bad png option" >&2
                exit 1
            fi
            draw "$w" "$h" "$fill" "$label" "$work/pic.png" "" "" "$opts"
            mv "$work/pic.png" "$target"
            ;;
        ico)
            sizes=$(option "$opts" sizes "$w")
            pics=()
            for s in ${sizes//,/ }; do
                draw "$s" "$s" "$fill" "$label" "$work/ico$s.png"
                pics+=("$work/ico$s.png")
            done
            convert "${pics[@]}" "${png_defs[@]}" "$work/pic.ico"
            mv "$work/pic.ico" "$target"
            ;;
        gif)
            frames=$(option "$opts" frames 8)
            delay=$(option "$opts" delay 10)
            disposal=$(option "$opts" disposal background)
            loop=$(option "$opts" loop forever)
            colors=$(option "$opts" colors 256)
            gifs=()
            for ((i = 0; i < frames; i++)); do
                draw "$w" "$h" "$fill" "$label" "$work/f$i.gif" "$i" "$frames" "$opts"
                gifs+=("$work/f$i.gif")
            done
            case "$loop" in
                none) loopopt=(--no-loopcount) ;;
                forever) loopopt=(--loopcount=forever) ;;
                *) loopopt=(--loopcount="$loop") ;;
            esac
            gifsicle --no-warnings --no-comments --no-names --colors "$colors" --delay "$delay" \
                --disposal "$disposal" "${loopopt[@]}" "${gifs[@]}" -o "$work/pic.gif"
            mv "$work/pic.gif" "$target"
            ;;
        *)
            echo "make-placeholder-art: $table:$line_no: unknown kind '$kind'" >&2
            exit 1
            ;;
    esac
done <"$table"
