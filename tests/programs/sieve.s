; A sieve of Eratosthenes over one page: the numbers 0 to 255.
;
; Each pass clears the page at $0200, crosses out the multiples of every prime
; below 16 (a composite below 256 has such a factor), then counts the primes
; left (54), adds them up (6081) and checks a few entries. The word `passes`
; at $0000 says how many passes run (3 in the image, 0 for 65536), so a
; benchmark can make the run as long as it likes.
;
; Success: $F000. Failures:
;   $F010 not 54 primes         $F020 the primes do not add up to 6081
;   $F030 0 marked prime        $F040 1 marked prime
;   $F050 2 marked composite    $F060 97 marked composite
;   $F070 251 marked composite  $F080 221 (13 * 17) marked prime
;   $F090 255 (3 * 5 * 17) marked prime
;   $F0A0 an interrupt or BRK

.include "program.inc"

failure fail_count,             $F010
failure fail_sum,               $F020
failure fail_entry_0,           $F030
failure fail_entry_1,           $F040
failure fail_entry_2,           $F050
failure fail_entry_97,          $F060
failure fail_entry_251,         $F070
failure fail_entry_221,         $F080
failure fail_entry_255,         $F090
failure fail_interrupt,         $F0A0

prime     = 0                   ; an entry not crossed out
composite = 1

.segment "ZEROPAGE"
passes:         .word 3
step:           .res 1          ; the prime whose multiples are being crossed out
sum:            .res 2
.assert passes = $0000, lderror, "passes must stay at $0000"

.segment "BSS"
numbers:        .res 256        ; one entry per number, prime or composite
.assert numbers = $0200, lderror, "the sieve must fill the page at $0200"

; Fails to trap unless entry `number` holds `expected`.
.macro check_entry number, expected, trap
        lda     numbers + number
        cmp     #expected
        jne     trap
.endmacro

.segment "CODE"
reset:
        ldx     #$FF
        txs
        cld

pass:
        lda     #prime
        tax
@clear:
        sta     numbers,x
        inx
        bne     @clear
        lda     #composite
        sta     numbers         ; 0 and 1 are not primes
        sta     numbers+1

        ldx     #2
@candidate:
        lda     numbers,x
        bne     @next           ; crossed out already: not a prime
        stx     step
        txa
        clc
        adc     step            ; 2 * x: no carry, x is below 16
@cross:
        tay
        lda     #composite
        sta     numbers,y
        tya
        clc
        adc     step
        bcc     @cross          ; carry: past 255
@next:
        inx
        cpx     #16
        bne     @candidate

        ldx     #0              ; the number
        ldy     #0              ; primes so far
        stx     sum
        stx     sum+1
@count:
        lda     numbers,x
        bne     @counted
        iny
        txa
        clc
        adc     sum
        sta     sum
        bcc     @counted
        inc     sum+1
@counted:
        inx
        bne     @count

        cpy     #54
        jne     fail_count
        lda     sum
        cmp     #<6081
        jne     fail_sum
        lda     sum+1
        cmp     #>6081
        jne     fail_sum
        check_entry 0,   composite, fail_entry_0
        check_entry 1,   composite, fail_entry_1
        check_entry 2,   prime,     fail_entry_2
        check_entry 97,  prime,     fail_entry_97
        check_entry 251, prime,     fail_entry_251
        check_entry 221, composite, fail_entry_221
        check_entry 255, composite, fail_entry_255

        lda     passes          ; passes -= 1; another pass unless it is 0
        bne     @low
        dec     passes+1
@low:
        dec     passes
        lda     passes
        ora     passes+1
        jne     pass
        jmp     success

vectors fail_interrupt, reset, fail_interrupt
