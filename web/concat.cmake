# cmake -DOUT=FILE -DFIRST=A -DSECOND=B -P concat.cmake: FILE := A then B.
file(READ ${FIRST} first)
file(READ ${SECOND} second)
file(WRITE ${OUT}.part "${first}\n${second}")
file(RENAME ${OUT}.part ${OUT})
