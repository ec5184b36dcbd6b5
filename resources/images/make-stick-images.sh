#!/usr/bin/env bash
# Draws our own stick artwork (plain circles) with the ffmpeg tool:
# direction_panel.png (stick face with a cross), fxlr.png (throttle face with a vertical bar),
# trimcon.png (the knob).
set -euo pipefail
cd "$(dirname "$0")"
face() {  # $1 out, $2 extra alpha term for the guide lines
  ffmpeg -v error -y -f lavfi -i "color=c=black:s=320x320,format=rgba" -frames:v 1 -vf \
    "geq=r='235':g='235':b='240':a='if(between(hypot(X-160,Y-160),148,157),230,if(lt(hypot(X-160,Y-160),148),if($2,150,55),0))'" \
    "$1"
}
face direction_panel.png "lt(abs(X-160),2)+lt(abs(Y-160),2)"
face fxlr.png "lt(abs(X-160),3)"
ffmpeg -v error -y -f lavfi -i "color=c=black:s=80x80,format=rgba" -frames:v 1 -vf \
  "geq=r='if(lt(hypot(X-40,Y-40),30),250,60)':g='if(lt(hypot(X-40,Y-40),30),250,60)':b='if(lt(hypot(X-40,Y-40),30),255,70)':a='if(lt(hypot(X-40,Y-40),38),240,0)'" \
  trimcon.png
