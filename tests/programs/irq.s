; An IRQ handler, run with `--irq-at 100`.
;
; The IRQ arrives while I is still set from reset, in a hold loop of 512
; instructions, and must wait. After CLI a wait loop spins until the handler
; has run, giving up after 256 rounds. The handler notes the pushed P (B clear,
; bit 5 set, I clear as it was when taken) and return address (inside the wait
; loop), checks that I is set while it runs, sets every flag and returns with
; RTI, which must bring the old ones back. The IRQ must come only once.
;
; Success: $F000. Failures:
;   $F010 taken while I was set       $F020 never came after CLI
;   $F030 pushed P has B set          $F040 pushed P has bit 5 clear
;   $F050 pushed P has I set          $F060 I clear in the handler
;   $F070 return address not in the wait loop
;   $F080 flags not restored by RTI   $F090 taken more than once
;   $F0A0 an NMI

.include "program.inc"

failure fail_masked,            $F010
failure fail_never,             $F020
failure fail_pushed_b,          $F030
failure fail_pushed_bit5,       $F040
failure fail_pushed_i,          $F050
failure fail_inside_i,          $F060
failure fail_return,            $F070
failure fail_restored,          $F080
failure fail_twice,             $F090
failure fail_nmi,               $F0A0

.segment "ZEROPAGE"
calls:          .res 1          ; times the handler ran
seenP:          .res 1          ; P in the handler, as PHP pushes it
seenPushedP:    .res 1
seenReturn:     .res 2
savedA:         .res 1
savedX:         .res 1

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld
        lda     #0
        sta     calls

        sei                     ; reset set I already; this says so
        ldx     #0
@hold:
        dex
        bne     @hold
        lda     calls
        jne     fail_masked

        clc                     ; V, D and C clear now, I about to be:
        clv                     ; RTI must give these back
        ldx     #0
        cli
waitLoop:
        lda     calls
        bne     arrived
        dex
        bne     waitLoop
waitEnd:
        jmp     fail_never
.assert >waitLoop = >waitEnd, lderror, "the wait loop must stay in one page"

arrived:
        php
        pla
        and     #flagV | flagD | flagI | flagC
        jne     fail_restored
        lda     seenPushedP
        and     #flagB
        jne     fail_pushed_b
        lda     seenPushedP
        and     #flagBit5
        jeq     fail_pushed_bit5
        lda     seenPushedP
        and     #flagI
        jne     fail_pushed_i
        lda     seenP
        and     #flagI
        jeq     fail_inside_i
        lda     seenReturn+1
        cmp     #>waitLoop
        jne     fail_return
        lda     seenReturn
        cmp     #<waitLoop
        jcc     fail_return
        cmp     #<waitEnd
        jcs     fail_return

        ldx     #0              ; a while longer, to see it does not come back
@quiet:
        dex
        bne     @quiet
        lda     calls
        cmp     #1
        jne     fail_twice
        jmp     success

; Notes P, the pushed P and the return address, then sets every flag for RTI
; to undo. Keeps A and X, which the wait loop uses.
handler:
        sta     savedA
        stx     savedX
        php
        pla
        sta     seenP
        tsx
        lda     $0101,x         ; P, then the return address low and high
        sta     seenPushedP
        lda     $0102,x
        sta     seenReturn
        lda     $0103,x
        sta     seenReturn+1
        inc     calls
        lda     #$FF
        pha
        plp
        ldx     savedX
        lda     savedA
        rti

vectors fail_nmi, reset, handler
