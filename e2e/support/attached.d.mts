// A one-page PDF whose only encrypted part is the embedded file "a.txt".
export function attachmentEncryptedPdf(user: string, attached: string): Uint8Array;
