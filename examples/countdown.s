; Counts X down from 3, storing each value in $10 + X, then stops in a loop of
; one JMP: the way a test program ends.
        ldx     #3
loop:   txa
        sta     $10,x
        dex
        bne     loop
done:   jmp     done
