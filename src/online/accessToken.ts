// The form of an access token the program keeps and sends: white space
// around it trimmed, then only printable ASCII (a request header carries
// nothing else; an invisible character pasted from a web page would make
// every request fail before it is sent).

export const BAD_TOKEN = "That token didn’t work. Copy a fresh one from Quorvane and try again.";

// The longest token a request header is sure to carry (the back end's limit too).
export const MAX_TOKEN_LENGTH = 4096;

// The token to store, or null when the text cannot be one.
export function usableToken(text: string): string | null {
  const token = text.trim();
  return token.length <= MAX_TOKEN_LENGTH && /^[\x20-\x7e]+$/.test(token) ? token : null;
}

// Whether a stored token can go into the Authorization header as it is.
export function isSendableToken(token: string): boolean {
  return usableToken(token) === token;
}
