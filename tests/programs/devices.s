; Memory-mapped devices, run by the mapped bus test (mapped_bus_gtest.cpp),
; which maps them around the program:
;
;   $D000        character output: each write prints the byte
;   $D100        timer start: a write of n raises IRQ n bus cycles later
;   $D101        timer acknowledge: a write drops the IRQ line
;   $D102        timer status: bit 7 set while the timer holds the line
;   $F000-$F0FF  ROM: the traps and romByte; writes to it are lost
;
; The program prints "quarvel devices" and a newline, stores to romByte and
; increments it, and checks that it kept its value. It starts the timer with I
; set and checks that its interrupt waits while the line is held; after CLI it
; takes three timer interrupts, the handler acknowledging each one and starting
; the timer again for the next, and checks that no fourth comes.
;
; Success: $F000. Failures:
;   $F010 romByte changed by a store      $F020 romByte changed by INC
;   $F030 an IRQ taken while I was set    $F040 the line not held while masked
;   $F050 three interrupts never came     $F060 an IRQ with the status clear
;   $F070 the status still set after the acknowledge
;   $F080 a fourth interrupt              $F090 a BRK
;   $F0A0 an NMI
; romByte is at $F0B0.

.include "program.inc"

failure fail_rom_store,         $F010
failure fail_rom_inc,           $F020
failure fail_masked,            $F030
failure fail_not_held,          $F040
failure fail_never,             $F050
failure fail_spurious,          $F060
failure fail_still_held,        $F070
failure fail_fourth,            $F080
failure fail_brk,               $F090
failure fail_nmi,               $F0A0

charOut         = $D000
timerStart      = $D100
timerAck        = $D101
timerStatus     = $D102
period          = 200           ; bus cycles from a start to the interrupt
romValue        = $A5

.segment "TRAPS"
romByte:
        .byte   romValue
.assert romByte = $F0B0, lderror, "romByte must be at $F0B0"

.segment "ZEROPAGE"
interrupts:     .res 1          ; times the handler ran

.segment "RODATA"
message:
        .byte   "quarvel devices", $0A, 0

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld
        lda     #0
        sta     interrupts

        ldx     #0
@print:
        lda     message,x
        beq     @printed
        sta     charOut
        inx
        bne     @print
@printed:

        lda     #romValue ^ $FF
        sta     romByte
        lda     romByte
        cmp     #romValue
        jne     fail_rom_store
        inc     romByte
        lda     romByte
        cmp     #romValue
        jne     fail_rom_inc

        sei                     ; reset set I already; this says so
        lda     #period
        sta     timerStart
        ldx     #0              ; 256 rounds of 5 cycles, well past the period
@hold:
        dex
        bne     @hold
        lda     interrupts
        jne     fail_masked
        bit     timerStatus
        jpl     fail_not_held

        ldx     #0              ; up to 65536 rounds
        ldy     #0
        cli
@wait:
        lda     interrupts
        cmp     #3
        beq     @three
        dex
        bne     @wait
        dey
        bne     @wait
        jmp     fail_never
@three:
        ldx     #0              ; a while longer, to see that no fourth comes
@quiet:
        dex
        bne     @quiet
        lda     interrupts
        cmp     #3
        jne     fail_fourth
        jmp     success

; Acknowledges the timer and starts it again until the third interrupt. Keeps
; A and X, which the wait loop uses (Y it does not touch).
handler:
        pha
        txa
        pha
        tsx
        lda     $0103,x         ; the pushed P, under A and X
        and     #flagB
        jne     fail_brk
        bit     timerStatus
        jpl     fail_spurious
        sta     timerAck        ; any value
        bit     timerStatus
        jmi     fail_still_held
        inc     interrupts
        lda     interrupts
        cmp     #3
        bcs     @done
        lda     #period
        sta     timerStart
@done:
        pla
        tax
        pla
        rti

vectors fail_nmi, reset, handler
