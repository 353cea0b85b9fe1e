; JMP (ind): a plain pointer, a pointer at $xxFF, and a jump table across a page.
;
; JMP ($xxFF) takes its low byte from $xxFF and, on the NMOS part, its high
; byte from $xx00 of the same page, not from the next page: the two candidate
; targets share their low byte ($00), so the page the high byte came from
; decides where it lands. The jump table starts at $xxFD, so one entry is
; split over the page boundary; each entry notes its number and comes back.
; A JMP (ind) through the plain pointer that goes astray never reaches $F000.
;
; Success: $F000. Failures:
;   $F010 JMP ($xxFF) read its high byte from the next page
;   $F020 JMP (ind) went on to the next instruction
;   $F030 the table's entries did not run in order 0, 1, 2, 3
;   $F040 an interrupt or BRK

.include "program.inc"

failure fail_next_page,         $F010
failure fail_fell_through,      $F020
failure fail_table,             $F030
failure fail_interrupt,         $F040

.segment "ZEROPAGE"
pointer:        .res 2          ; where the table dispatch jumps through
logged:         .res 1          ; entries run so far
log:            .res 4          ; their numbers, in the order they ran

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld

        jmp     (plainPointer)
        jmp     fail_fell_through
plainTarget:

        .byte   $6C             ; JMP (wrapPointer), as bytes: ca65 would warn
        .word   wrapPointer     ; about the pointer across a page, the point here

afterWrap:
        lda     #0
        sta     logged
        ldx     #0              ; 2 * the entry's number
dispatch:
        lda     table,x
        sta     pointer
        lda     table+1,x
        sta     pointer+1
        jmp     (pointer)
entryDone:
        inx
        inx
        cpx     #2 * 4
        bne     dispatch

        ldx     #0
@check:
        txa
        cmp     log,x
        jne     fail_table
        inx
        cpx     #4
        bne     @check
        cpx     logged
        jne     fail_table
        jmp     success

; Appends A to the log, then goes back to the dispatch loop.
logEntry:
        ldy     logged
        sta     log,y
        inc     logged
        jmp     entryDone

entry0: lda     #0
        jmp     logEntry
entry1: lda     #1
        jmp     logEntry

.align 256
viaSamePage:                    ; right: high byte from $xx00
        jmp     afterWrap
entry2: lda     #2
        jmp     logEntry
entry3: lda     #3
        jmp     logEntry

.align 256
viaNextPage:                    ; wrong: high byte from the next page
        jmp     fail_next_page

.segment "RODATA"
plainPointer:
        .word   plainTarget

.align 256
pointerPage:
        .byte   >viaSamePage    ; $xx00
        .res    $FE
wrapPointer:
        .byte   <viaSamePage    ; $xxFF
        .byte   >viaNextPage    ; $xx00 of the next page

.align 256
        .res    $FD
table:
        .word   entry0, entry1, entry2, entry3   ; entry1's word is split over the page

.assert <wrapPointer = $FF, lderror, "wrapPointer must be at $xxFF"
.assert <viaSamePage = <viaNextPage, lderror, "the JMP ($xxFF) targets must share their low byte"
.assert >table <> >(table + 7), lderror, "the jump table must cross a page"
.assert <(table + 2) = $FF, lderror, "entry1's word must be split over the page"

vectors fail_interrupt, reset, fail_interrupt
