// Output on its way into the widget. The widget parses writes in slices between frames and
// throws away what is written while too much is still waiting (tens of megabytes). So only a
// bounded amount is handed to the widget at a time; the rest waits here, in order, and goes in
// as the widget reports its earlier writes parsed. A writer that wants to know when its piece
// was parsed (to tell the core, which then holds the shell back) passes a callback.

export interface Writable {
  write(data: string | Uint8Array, callback?: () => void): void;
}

/** Bytes (or text characters) handed to the widget and not yet parsed, at most. */
export const IN_FLIGHT_LIMIT = 1024 * 1024;

export class OutputPump {
  private inFlight = 0;
  private readonly waiting: Piece[] = [];
  private closed = false;

  constructor(private readonly term: Writable, private readonly limit = IN_FLIGHT_LIMIT) {}

  /** Queues data behind everything written before it; `parsed` runs once the widget has
   *  parsed it (never for data dropped by close). */
  write(data: string | Uint8Array, parsed?: () => void): void {
    if (this.closed || data.length === 0) return;
    if (this.waiting.length > 0 || this.inFlight >= this.limit) {
      this.waiting.push({ data, parsed });
      return;
    }
    this.hand({ data, parsed });
  }

  /** Nothing more goes to the widget (it is being disposed). */
  close(): void {
    this.closed = true;
    this.waiting.length = 0;
  }

  private hand({ data, parsed }: Piece): void {
    this.inFlight += data.length;
    this.term.write(data, () => {
      this.inFlight -= data.length;
      parsed?.();
      this.drain();
    });
  }

  private drain(): void {
    while (!this.closed && this.waiting.length > 0 && this.inFlight < this.limit) {
      this.hand(this.waiting.shift() as Piece);
    }
  }
}

interface Piece {
  data: string | Uint8Array;
  parsed?: () => void;
}
