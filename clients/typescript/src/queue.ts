// A first-in first-out queue, bounded when given a capacity, read as an async iterator
// by one consumer.

export class OutputQueue<T> implements AsyncIterableIterator<T> {
    private readonly items: T[] = [];
    private waiter: ((result: IteratorResult<T>) => void) | undefined;
    private ended = false;
    // Items dropped, oldest first, because nobody read them while the queue was full.
    dropped = 0;

    constructor(private readonly capacity: number) {}

    push(item: T): void {
        if (this.ended) {
            return;
        }
        if (this.waiter) {
            const wake = this.waiter;
            this.waiter = undefined;
            wake({ value: item, done: false });
            return;
        }
        if (this.items.length >= this.capacity) {
            this.items.shift();
            this.dropped++;
        }
        this.items.push(item);
    }

    end(): void {
        this.ended = true;
        if (this.waiter) {
            const wake = this.waiter;
            this.waiter = undefined;
            wake({ value: undefined, done: true });
        }
    }

    next(): Promise<IteratorResult<T>> {
        if (this.items.length > 0) {
            return Promise.resolve({ value: this.items.shift() as T, done: false });
        }
        if (this.ended) {
            return Promise.resolve({ value: undefined, done: true });
        }
        if (this.waiter) {
            return Promise.reject(new Error("the output is read by one consumer at a time"));
        }
        return new Promise((resolve) => {
            this.waiter = resolve;
        });
    }

    return(): Promise<IteratorResult<T>> {
        return Promise.resolve({ value: undefined, done: true });
    }

    [Symbol.asyncIterator](): AsyncIterableIterator<T> {
        return this;
    }
}
