// The playground's example programs, ours, in ca65's syntax: each starts at $0600
// and uses the display at $0200-$05FF, $FE's random byte and $FF's last key.
export const examples = {
  'Bouncing ball': `; A ball that bounces off the edges of the 32x32 display at $0200,
; changing colour at each bounce.
ballX   = $10
ballY   = $11
stepX   = $12           ; 1 or $FF
stepY   = $13
ptr     = $14           ; the ball's cell in the display
colour  = $16

start:  lda #5
        sta ballX
        lda #9
        sta ballY
        lda #1
        sta stepX
        sta stepY
        sta colour
loop:   lda #0          ; erase the ball
        jsr plot
        lda ballX       ; across, turning at the edges
        clc
        adc stepX
        sta ballX
        beq turnX
        cmp #31
        bne moveY
turnX:  lda stepX
        eor #$FE        ; 1 <-> $FF
        sta stepX
        inc colour
moveY:  lda ballY       ; down or up, the same
        clc
        adc stepY
        sta ballY
        beq turnY
        cmp #31
        bne draw
turnY:  lda stepY
        eor #$FE
        sta stepY
        inc colour
draw:   lda colour
        and #$0F
        bne :+
        lda #1          ; never black
:       jsr plot
        jsr wait
        jmp loop

; A at (ballX, ballY): the cell $0200 + ballY * 32 + ballX.
plot:   pha
        lda ballY
        lsr a
        lsr a
        lsr a           ; the page: 2 + ballY / 8
        clc
        adc #2
        sta ptr+1
        lda ballY
        asl a
        asl a
        asl a
        asl a
        asl a           ; (ballY mod 8) * 32
        ora ballX
        sta ptr
        pla
        ldy #0
        sta (ptr),y
        rts

wait:   ldy #8
@outer: ldx #0
@inner: dex
        bne @inner
        dey
        bne @outer
        rts
`,
  Snake: `; Snake: click the display, then w a s d steer. The apple (placed by $FE's
; random bytes) makes the snake longer; the walls or its own body end the game.
key     = $FF
random  = $FE
head    = $10           ; the head's cell, $0200 to $05FF
dir     = $12           ; 0 up, 1 right, 2 down, 3 left
len     = $13           ; the body's length in cells
first   = $14           ; the ring's index of the head
apple   = $16
tmp     = $18
bodyLo  = $1000         ; the ring of cells the body covers
bodyHi  = $1100

start:  ldx #0          ; a black display
        txa
:       sta $0200,x
        sta $0300,x
        sta $0400,x
        sta $0500,x
        inx
        bne :-
        sta first
        sta key
        lda #$10        ; the head in the middle: $0410
        sta head
        lda #$04
        sta head+1
        lda #1
        sta dir
        lda #4
        sta len
:       lda head        ; the whole ring on the head's cell
        sta bodyLo,x
        lda head+1
        sta bodyHi,x
        inx
        bne :-
        jsr newApple
loop:   jsr steer
        jsr move        ; carry set: the game is over
        bcs start
        jsr wait
        jmp loop

steer:  lda key
        ldx #0
        cmp #$77        ; w
        beq @set
        inx
        cmp #$64        ; d
        beq @set
        inx
        cmp #$73        ; s
        beq @set
        inx
        cmp #$61        ; a
        beq @set
        rts
@set:   stx dir
        rts

; The head one cell on; carry set when it hits a wall or the body.
move:   lda dir
        beq @up
        cmp #1
        beq @right
        cmp #2
        beq @down
        lda head        ; left
        and #31
        beq @wall
        dec head
        jmp @moved
@right: lda head
        and #31
        cmp #31
        beq @wall
        inc head
        jmp @moved
@up:    lda head
        sec
        sbc #32
        sta head
        bcs @moved
        dec head+1
        lda head+1
        cmp #2
        bcc @wall
        jmp @moved
@down:  lda head
        clc
        adc #32
        sta head
        bcc @moved
        inc head+1
        lda head+1
        cmp #6
        bcs @wall
@moved: ldy #0
        lda (head),y
        cmp #1          ; white: the body
        beq @wall
        pha             ; what was there: the apple, or black
        inc first
        ldx first
        lda head
        sta bodyLo,x
        lda head+1
        sta bodyHi,x
        lda #1
        sta (head),y
        pla
        beq @tail
        inc len         ; the apple: longer, and another apple
        jsr newApple
        clc
        rts
@tail:  txa             ; the cell len behind the head goes black
        sec
        sbc len
        tax
        lda bodyLo,x
        sta tmp
        lda bodyHi,x
        sta tmp+1
        lda #0
        sta (tmp),y
        clc
        rts
@wall:  sec
        rts

newApple:
        lda random
        sta apple
        lda random
        and #3
        clc
        adc #2
        sta apple+1
        ldy #0
        lda (apple),y
        bne newApple    ; not on the body
        lda #5          ; green
        sta (apple),y
        rts

wait:   ldy #60
@outer: ldx #0
@inner: dex
        bne @inner
        dey
        bne @outer
        rts
`,
  'Colour bars': `; Each of the display's 32 columns in one of the 16 colours, then the
; registers left for a look: A is the last colour, X and Y the loops' ends.
start:  ldx #0
row:    txa
        and #$1F
        lsr a
        sta $0200,x
        sta $0300,x
        sta $0400,x
        sta $0500,x
        inx
        bne row
        ldy #$42
done:   jmp done
`,
};
