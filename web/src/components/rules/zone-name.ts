// The name rules of zones, for creating, renaming and deleting.
import { z } from 'zod';
import { screenTexts as t } from '../../texts';

const name = z.string().min(1, t.nameRequired).min(4, t.nameTooShort).max(100, t.nameTooLong);

export const createZoneSchema = z.object({ name });
export const renameZoneSchema = z.object({ id: z.string().min(1, t.zoneIdRequired), name });
export const deleteZoneSchema = z.object({ id: z.string().min(1, t.idRequired), name });

// The first message a value breaks, or null when it keeps every rule.
export function firstProblem(schema: z.ZodType, value: unknown): string | null {
  const result = schema.safeParse(value);
  return result.success ? null : (result.error.issues[0]?.message ?? null);
}
